#pragma once
// The slot grid shared by the controller panel (30 devices) and the device panel (its loops):
// the slot count picks rows x columns, and the grid sits at the bottom of an area six rows high.
#include <QPoint>

namespace velunor {

constexpr int SlotGridAreaRows = 6;
constexpr int SlotPitchX = 74;
constexpr int SlotPitchY = 30;
constexpr int SlotMargin = 8;

// rows x columns for a slot count; false and 0 x 0 for a count the grid does not know.
inline bool SlotGrid(int count, int& rows, int& cols) {
    struct Shape {
        int n, rows, cols;
    };
    static constexpr Shape shapes[] = {{2, 1, 2},  {4, 1, 4},  {6, 2, 3},  {8, 2, 4}, {12, 3, 4},
                                       {16, 4, 4}, {20, 4, 5}, {24, 4, 6}, {30, 5, 6}};
    for (const Shape& s : shapes) {
        if (s.n == count) {
            rows = s.rows;
            cols = s.cols;
            return true;
        }
    }
    rows = 0;
    cols = 0;
    return false;
}

// Origin of grid row r (from 7 - rows to 6) and column j (from 1), relative to the panel.
inline QPoint SlotOriginAt(int r, int j) {
    return QPoint(SlotMargin + SlotPitchX * (j - 1), SlotMargin + SlotPitchY * (r - 2));
}

// Origin of slot n (1-based, row by row from the top left) of a grid of rows x cols.
inline QPoint SlotOrigin(int n, int rows, int cols) {
    if (rows <= 0 || cols <= 0 || n < 1)
        return QPoint();
    const int row = (n - 1) / cols;
    const int col = (n - 1) % cols;
    return SlotOriginAt(SlotGridAreaRows + 1 - rows + row, col + 1);
}

} // namespace velunor
