#ifndef TAVO_RECT2D_H
#define TAVO_RECT2D_H

namespace TAVO {

// Axis-aligned rectangle; top is the larger y.
struct TavoRect2D {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;

    TavoRect2D() = default;
    TavoRect2D(double l, double t, double r, double b) : left(l), top(t), right(r), bottom(b) {}

    // 1 when all four edges are equal.
    unsigned char operator==(const TavoRect2D& other) const {
        return left == other.left && top == other.top && right == other.right &&
               bottom == other.bottom;
    }
};

}  // namespace TAVO

#endif
