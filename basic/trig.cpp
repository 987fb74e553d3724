// The circular and hyperbolic functions and their inverses, built from the library's elementary
// functions by their textbook formulas. Nothing is checked: an argument outside a function's
// domain, or a division by zero, leaves the NaN or the infinity of the arithmetic to the caller.
#include "basic/numeric.h"
#include "basic/realmath.h"

namespace ovrin {

bool b_Degree = false;

namespace {

// The constants to 13 digits, the precision of the stored decimal numbers.
const b_real kPi = B_REAL(3.141592653589);
const b_real kHalfPi = B_REAL(1.570796326794);
const b_real k180 = 180;
const b_real kOne = 1;
const b_real kTwo = 2;

// An angle as the functions take it, and an angle as they give it.
b_real in(b_real x) { return b_Degree ? Rad(x) : x; }
b_real out(b_real x) { return b_Degree ? Deg(x) : x; }

}  // namespace

void OptionDegree() { b_Degree = true; }
void OptionRadian() { b_Degree = false; }

b_real Deg(b_real x) { return x * k180 / kPi; }
b_real Rad(b_real x) { return x * kPi / k180; }

b_real Sin(b_real x) { return rmath::Sin(in(x)); }
b_real Cos(b_real x) { return rmath::Cos(in(x)); }
b_real Tan(b_real x) { return rmath::Tan(in(x)); }
b_real Cot(b_real x) { return kOne / rmath::Tan(in(x)); }
b_real Sec(b_real x) { return kOne / rmath::Cos(in(x)); }
b_real Csc(b_real x) { return b_real(1.0 / static_cast<double>(rmath::Sin(in(x)))); }

b_real Asin(b_real x) { return out(rmath::Asin(x)); }
b_real Acos(b_real x) { return out(rmath::Acos(x)); }
b_real Atan(b_real x) { return out(rmath::Atan(x)); }
b_real Acot(b_real x) { return out(kHalfPi - rmath::Atan(x)); }
// The angle whose secant (cosecant) is x is the one whose cosine (sine) is 1/x.
b_real Asec(b_real x) { return out(rmath::Acos(kOne / x)); }
b_real Acsc(b_real x) { return out(rmath::Asin(kOne / x)); }
b_real Angle(b_real x, b_real y) { return out(rmath::Atan(x / y)); }

b_real Sinh(b_real x) {
    b_real a = in(x);
    return (rmath::Exp(a) - rmath::Exp(-a)) / kTwo;
}

b_real Cosh(b_real x) { return rmath::Cosh(in(x)); }

b_real Tanh(b_real x) {
    b_real a = in(x);
    b_real p = rmath::Exp(a), m = rmath::Exp(-a);
    return (p - m) / (p + m);
}

b_real Coth(b_real x) {
    b_real a = in(x);
    b_real p = rmath::Exp(a), m = rmath::Exp(-a);
    return (p + m) / (p - m);
}

b_real Sech(b_real x) {
    b_real a = in(x);
    return kTwo / (rmath::Exp(a) + rmath::Exp(-a));
}

b_real Csch(b_real x) {
    b_real a = in(x);
    return kTwo / (rmath::Exp(a) - rmath::Exp(-a));
}

b_real Asinh(b_real x) {
    b_real a = in(x);
    return rmath::Log(a + rmath::Sqrt(a * a + kOne));
}

b_real Acosh(b_real x) {
    b_real a = in(x);
    return rmath::Log(a + rmath::Sqrt(a * a - kOne));
}

b_real Atanh(b_real x) {
    b_real a = in(x);
    return rmath::Log((kOne + a) / (kOne - a)) / kTwo;
}

b_real Acoth(b_real x) {
    b_real a = in(x);
    return rmath::Log((a + kOne) / (a - kOne)) / kTwo;
}

b_real Asech(b_real x) {
    b_real a = in(x);
    return rmath::Log((rmath::Sqrt(kOne - a * a) + kOne) / a);
}

b_real Acsch(b_real x) {
    b_real a = in(x);
    return rmath::Log((b_real(Sgn(a)) * rmath::Sqrt(a * a + kOne) + kOne) / a);
}

}  // namespace ovrin
