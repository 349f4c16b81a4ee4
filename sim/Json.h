#pragma once
// A small JSON reader that remembers the line of every value, so that a scenario error can name
// the line it was found on, and a writer for the one-line objects of the log and of dumps.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velunor::sim {

// An error in an input text: line 0 when no line applies.
class SimError : public std::runtime_error {
public:
    SimError(int line, const std::string& text) : std::runtime_error(text), Line(line) {}
    int Line;
};

struct JsonMember;

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::vector<JsonMember> members;
    int line = 0;

    const JsonValue* Find(std::string_view key) const;
    bool IsNumber() const { return kind == Kind::Number; }
    bool IsString() const { return kind == Kind::String; }
    bool IsArray() const { return kind == Kind::Array; }
    bool IsObject() const { return kind == Kind::Object; }
};

struct JsonMember {
    std::string name;
    JsonValue value;
};

// Throws SimError with the line of the fault.
JsonValue ParseJson(std::string_view text);

// A JSON string literal, quotes included.
std::string JsonQuote(std::string_view s);

} // namespace velunor::sim
