#pragma once

#include <cairo.h>

#include <utility>

namespace tarvo::app {

// Reference operations of the cairo types we hold.
template <typename T>
struct CairoRefTraits;
template <>
struct CairoRefTraits<cairo_t> {
  static void ref(cairo_t* p) { cairo_reference(p); }
  static void unref(cairo_t* p) { cairo_destroy(p); }
};
template <>
struct CairoRefTraits<cairo_surface_t> {
  static void ref(cairo_surface_t* p) { cairo_surface_reference(p); }
  static void unref(cairo_surface_t* p) { cairo_surface_destroy(p); }
};
template <>
struct CairoRefTraits<cairo_pattern_t> {
  static void ref(cairo_pattern_t* p) { cairo_pattern_reference(p); }
  static void unref(cairo_pattern_t* p) { cairo_pattern_destroy(p); }
};
template <>
struct CairoRefTraits<cairo_scaled_font_t> {
  static void ref(cairo_scaled_font_t* p) { cairo_scaled_font_reference(p); }
  static void unref(cairo_scaled_font_t* p) { cairo_scaled_font_destroy(p); }
};

// Owns one reference to a cairo object, in the manner of GObjectPtr.
template <typename T>
class CairoPtr {
 public:
  CairoPtr() = default;
  // Takes over a reference the caller owns (what cairo's create functions return).
  static CairoPtr adopt(T* object) noexcept { return CairoPtr(object); }
  CairoPtr(const CairoPtr& other) noexcept : object_(other.object_) {
    if (object_) CairoRefTraits<T>::ref(object_);
  }
  CairoPtr& operator=(const CairoPtr& other) noexcept {
    CairoPtr copy(other);
    std::swap(object_, copy.object_);
    return *this;
  }
  CairoPtr(CairoPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  CairoPtr& operator=(CairoPtr&& other) noexcept {
    CairoPtr moved(std::move(other));
    std::swap(object_, moved.object_);
    return *this;
  }
  ~CairoPtr() {
    if (object_) CairoRefTraits<T>::unref(object_);
  }
  T* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  explicit CairoPtr(T* object) noexcept : object_(object) {}
  T* object_ = nullptr;
};

// Owns a path copied out of a context (cairo_copy_path); paths have no reference count, so
// the owner only moves.
class CairoPath {
 public:
  explicit CairoPath(cairo_path_t* path) noexcept : path_(path) {}
  CairoPath(const CairoPath&) = delete;
  CairoPath& operator=(const CairoPath&) = delete;
  CairoPath(CairoPath&& other) noexcept : path_(std::exchange(other.path_, nullptr)) {}
  CairoPath& operator=(CairoPath&& other) noexcept {
    std::swap(path_, other.path_);
    return *this;
  }
  ~CairoPath() {
    if (path_) cairo_path_destroy(path_);
  }
  cairo_path_t* get() const noexcept { return path_; }

 private:
  cairo_path_t* path_ = nullptr;
};

// Owns the rectangles a context's clip is made of (cairo_copy_clip_rectangle_list); like a
// path, the list only moves.
class CairoRectangleList {
 public:
  explicit CairoRectangleList(cairo_rectangle_list_t* list) noexcept : list_(list) {}
  CairoRectangleList(const CairoRectangleList&) = delete;
  CairoRectangleList& operator=(const CairoRectangleList&) = delete;
  CairoRectangleList(CairoRectangleList&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
  CairoRectangleList& operator=(CairoRectangleList&& other) noexcept {
    std::swap(list_, other.list_);
    return *this;
  }
  ~CairoRectangleList() {
    if (list_) cairo_rectangle_list_destroy(list_);
  }
  cairo_rectangle_list_t* get() const noexcept { return list_; }

 private:
  cairo_rectangle_list_t* list_ = nullptr;
};

}  // namespace tarvo::app
