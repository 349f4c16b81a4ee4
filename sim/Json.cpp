/*
 * A small recursive-descent JSON reader and a string quoter for the simulator. ParseJson hands the
 * text to a Reader, which walks it once, keeping a position and a line counter. It builds a
 * JsonValue tree of objects, arrays, strings, numbers, booleans and null, and throws SimError with
 * the current line at the first error. Objects keep their members in file order, duplicates
 * included. JsonQuote produces a quoted string literal for output.
 */
#include "Json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velunor::sim {

// A linear search in file order, so with a repeated name the first occurrence is found; null when
// the name is absent.
const JsonValue* JsonValue::Find(std::string_view key) const {
    for (const auto& [name, value] : members)
        if (name == key)
            return &value;
    return nullptr;
}

namespace {

// Deep nesting in a hostile file must not exhaust the stack.
constexpr int MaxDepth = 64;

class Reader {
public:
    explicit Reader(std::string_view text) : s(text) {}

    JsonValue Document() {
        SkipBlanks();
        JsonValue v = Value(0);
        SkipBlanks();
        if (p < s.size())
            Fail("unexpected text after the end of the document");
        return v;
    }

private:
    std::string_view s;
    std::size_t p = 0;
    // Counts newlines passed so far, from 1. Only SkipBlanks advances it, which suffices because
    // strings refuse raw line breaks and no other token contains one.
    int line = 1;

    [[noreturn]] void Fail(const std::string& what) const { throw SimError(line, what); }

    void SkipBlanks() {
        while (p < s.size()) {
            const char c = s[p];
            if (c == '\n')
                ++line;
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
                break;
            ++p;
        }
    }

    // Matches with no word boundary: for "trueX" it takes true, and the trailing X then fails the
    // caller's next check.
    bool Take(std::string_view word) {
        if (s.substr(p, word.size()) != word)
            return false;
        p += word.size();
        return true;
    }

    JsonValue Value(int depth) {
        // The top value has depth 0, so up to 65 levels of containers nest before this fails.
        if (depth > MaxDepth)
            Fail("nesting too deep");
        if (p >= s.size())
            Fail("unexpected end of file");
        JsonValue v;
        v.line = line;
        const char c = s[p];
        if (c == '{') {
            v.kind = JsonValue::Kind::Object;
            ++p;
            SkipBlanks();
            // An empty object is handled here so that the loop can demand a member after every
            // comma, which makes a trailing comma fail.
            if (p < s.size() && s[p] == '}') {
                ++p;
                return v;
            }
            for (;;) {
                SkipBlanks();
                if (p >= s.size() || s[p] != '"')
                    Fail("expected a quoted member name");
                std::string name = String();
                SkipBlanks();
                if (p >= s.size() || s[p] != ':')
                    Fail("expected ':' after \"" + name + "\"");
                ++p;
                SkipBlanks();
                // Names are not checked for uniqueness, and order is preserved.
                v.members.push_back({std::move(name), Value(depth + 1)});
                SkipBlanks();
                if (p < s.size() && s[p] == ',') {
                    ++p;
                    continue;
                }
                if (p < s.size() && s[p] == '}') {
                    ++p;
                    return v;
                }
                Fail(p >= s.size() ? "unexpected end of file" : "expected ',' or '}'");
            }
        }
        if (c == '[') {
            v.kind = JsonValue::Kind::Array;
            ++p;
            SkipBlanks();
            if (p < s.size() && s[p] == ']') {
                ++p;
                return v;
            }
            for (;;) {
                SkipBlanks();
                v.items.push_back(Value(depth + 1));
                SkipBlanks();
                if (p < s.size() && s[p] == ',') {
                    ++p;
                    continue;
                }
                if (p < s.size() && s[p] == ']') {
                    ++p;
                    return v;
                }
                Fail(p >= s.size() ? "unexpected end of file" : "expected ',' or ']'");
            }
        }
        if (c == '"') {
            v.kind = JsonValue::Kind::String;
            v.text = String();
            return v;
        }
        if (Take("true")) {
            v.kind = JsonValue::Kind::Bool;
            v.boolean = true;
            return v;
        }
        if (Take("false")) {
            v.kind = JsonValue::Kind::Bool;
            return v;
        }
        // null returns the value as constructed, with only its line set.
        if (Take("null"))
            return v;
        if (c == '-' || (c >= '0' && c <= '9')) {
            const std::size_t start = p;
            // The scan takes any run of number characters and lets strtod judge it. "1.5e3" gives
            // 1500, "1-2" stops strtod at the minus and fails, and "1e400" overflows to infinity
            // and is refused.
            while (p < s.size() &&
                   std::string_view("+-0123456789.eE").find(s[p]) != std::string_view::npos)
                ++p;
            const std::string literal(s.substr(start, p - start));
            char* end = nullptr;
            v.number = std::strtod(literal.c_str(), &end);
            if (end != literal.c_str() + literal.size() || !std::isfinite(v.number))
                Fail("bad number '" + literal + "'");
            v.kind = JsonValue::Kind::Number;
            return v;
        }
        const auto u = static_cast<unsigned char>(c);
        // Control bytes and non-ASCII bytes are shown in hex so that the message stays printable.
        if (u < 0x20 || u >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", u);
            Fail(std::string("unexpected byte ") + hex);
        }
        Fail(std::string("unexpected character '") + c + "'");
    }

    // Encodes a code point as UTF-8 in one to four bytes; U+00E9 gives C3 A9.
    static void PutUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Reads exactly four hex digits of either case and moves past them.
    unsigned Hex4() {
        if (p + 4 > s.size())
            Fail("short \\u escape");
        unsigned cp = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = s[p++];
            cp <<= 4;
            if (h >= '0' && h <= '9')
                cp |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f')
                cp |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                cp |= static_cast<unsigned>(h - 'A' + 10);
            else
                Fail("bad \\u escape");
        }
        return cp;
    }

    std::string String() {
        ++p; // opening quote
        std::string out;
        for (;;) {
            if (p >= s.size())
                Fail("unterminated string");
            const char c = s[p++];
            if (c == '"')
                return out;
            // Refusing a raw newline here also keeps the line counter correct.
            if (c == '\n')
                Fail("line break inside a string");
            // Other bytes, including UTF-8 sequences, are copied unchanged.
            if (c != '\\') {
                out += c;
                continue;
            }
            if (p >= s.size())
                Fail("unterminated string");
            const char e = s[p++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned cp = Hex4();
                if (cp >= 0xD800 && cp < 0xDC00 && s.substr(p, 2) == "\\u") {
                    p += 2;
                    const unsigned low = Hex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        Fail("bad surrogate pair");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                PutUtf8(out, cp);
                break;
            }
            default:
                Fail(std::string("bad escape '\\") + e + "'");
            }
        }
    }
};

} // namespace

JsonValue ParseJson(std::string_view text) {
    return Reader(text).Document();
}

std::string JsonQuote(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

} // namespace velunor::sim
