#pragma once
// Internal: a process-lifetime object that is never destroyed, so threads that still
// use it while the process exits never see it torn down.

#include <new>
#include <utility>

namespace tarvo::dispatch::detail {

template <class T>
class NoDestroy {
public:
    template <class... Args>
    explicit NoDestroy(Args&&... args)
    {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace tarvo::dispatch::detail
