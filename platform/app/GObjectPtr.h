#pragma once

#include <glib-object.h>

#include "app/UniquePtr.h"

#include <memory>
#include <utility>

namespace tarvo::app {

// Owns one reference to a GObject.
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (a constructor's or a _finish function's result).
  static GObjectPtr adopt(T* object) noexcept { return GObjectPtr(object); }
  // Adds a reference of our own; a floating reference (fresh widgets) is sunk instead.
  static GObjectPtr retain(T* object) noexcept {
    if (object) g_object_ref_sink(G_OBJECT(object));
    return GObjectPtr(object);
  }

  GObjectPtr(const GObjectPtr& other) noexcept : object_(other.object_) {
    if (object_) g_object_ref(G_OBJECT(object_));
  }
  GObjectPtr& operator=(const GObjectPtr& other) noexcept {
    GObjectPtr copy(other);
    std::swap(object_, copy.object_);
    return *this;
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    GObjectPtr moved(std::move(other));
    std::swap(object_, moved.object_);
    return *this;
  }
  ~GObjectPtr() {
    if (object_) g_object_unref(G_OBJECT(object_));
  }

  T* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  explicit GObjectPtr(T* object) noexcept : object_(object) {}
  T* object_ = nullptr;
};

// Owns a plain or boxed GLib value: GUniquePtr<char> (g_free), GUniquePtr<GUri>, GUniquePtr<GError>.
template <>
struct UniqueDeleter<char> {
  void operator()(char* text) const noexcept { g_free(text); }
};
template <>
struct UniqueDeleter<GUri> {
  void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
};
template <>
struct UniqueDeleter<GError> {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
template <>
struct UniqueDeleter<GBytes> {
  void operator()(GBytes* bytes) const noexcept { g_bytes_unref(bytes); }
};
template <>
struct UniqueDeleter<GDateTime> {
  void operator()(GDateTime* time) const noexcept { g_date_time_unref(time); }
};
template <>
struct UniqueDeleter<GChecksum> {
  void operator()(GChecksum* checksum) const noexcept { g_checksum_free(checksum); }
};
template <>
struct UniqueDeleter<GMainLoop> {
  void operator()(GMainLoop* loop) const noexcept { g_main_loop_unref(loop); }
};
// An attached source is taken off its context before its reference goes.
template <>
struct UniqueDeleter<GSource> {
  void operator()(GSource* source) const noexcept {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
template <typename T>
using GUniquePtr = UniquePtr<T>;

}  // namespace tarvo::app
