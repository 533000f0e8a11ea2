#pragma once
// Handing C++ objects to C callbacks as user data: ownership passes to the callback or to the
// destroy notify, which takes it back.

#include <glib.h>

#include <memory>

namespace tarvo::page {

// Gives up ownership for a C API that hands the pointer back later.
template <typename T>
T* toCallback(std::unique_ptr<T> owned) {
  return owned.release();
}

// Takes back ownership of user data the C API hands over.
template <typename T>
std::unique_ptr<T> fromCallback(gpointer data) {
  return std::unique_ptr<T>(static_cast<T*>(data));
}

// A GDestroyNotify that deletes the user data.
template <typename T>
void destroyOwned(gpointer data) {
  fromCallback<T>(data);
}

// A GClosureNotify that deletes the user data.
template <typename T>
void destroyOwnedClosure(gpointer data, GClosure*) {
  fromCallback<T>(data);
}

}  // namespace tarvo::page
