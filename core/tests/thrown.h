// The int error code a call throws, or 0 when it returns.
#pragma once

#include <functional>

inline int thrown(const std::function<void()>& fn) {
    try {
        fn();
    } catch (int e) {
        return e;
    }
    return 0;
}
