#pragma once
// C++ ownership of GObjects and GLib allocations. Move-only, so every extra
// reference is written out where it is taken.

#include <glib-object.h>

#include <utility>

namespace velko {

/// One strong reference to a GObject.
template <class T>
class GObjectPtr {
 public:
  /// An empty pointer.
  GObjectPtr() noexcept = default;
  /// Takes over the caller's reference (a "transfer full" return value).
  static GObjectPtr adopt(T* p) noexcept { return GObjectPtr(p); }
  /// Takes a new reference, sinking a floating one.
  static GObjectPtr ref_sink(T* p) { return GObjectPtr(p ? static_cast<T*>(g_object_ref_sink(p)) : nullptr); }
  /// Takes a new ordinary reference on a borrowed pointer.
  static GObjectPtr ref(T* p) { return GObjectPtr(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }

  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() { reset(); }

  /// The object, still owned here.
  T* get() const noexcept { return p_; }
  /// True when an object is held.
  explicit operator bool() const noexcept { return p_ != nullptr; }
  /// Gives the reference up to the caller.
  T* release() noexcept { return std::exchange(p_, nullptr); }
  /// Drops the reference now.
  void reset() noexcept {
    if (p_) g_object_unref(std::exchange(p_, nullptr));
  }

 private:
  explicit GObjectPtr(T* p) noexcept : p_(p) {}
  T* p_ = nullptr;
};

/// A string allocated by GLib, freed with g_free.
class GCharPtr {
 public:
  /// An empty pointer.
  GCharPtr() noexcept = default;
  /// Takes over a string GLib allocated.
  explicit GCharPtr(gchar* p) noexcept : p_(p) {}
  GCharPtr(GCharPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GCharPtr& operator=(GCharPtr&& o) noexcept {
    if (this != &o) {
      g_free(p_);
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  GCharPtr(const GCharPtr&) = delete;
  GCharPtr& operator=(const GCharPtr&) = delete;
  ~GCharPtr() { g_free(p_); }
  /// The string, still owned here.
  const gchar* get() const noexcept { return p_; }

 private:
  gchar* p_ = nullptr;
};

/// A GError out-parameter that frees itself; pass `out()` where GLib wants a GError**.
class GErrorPtr {
 public:
  /// No error yet.
  GErrorPtr() noexcept = default;
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  ~GErrorPtr() {
    if (e_) g_error_free(e_);
  }
  /// Where GLib writes the error.
  GError** out() noexcept { return &e_; }
  /// The error, or null.
  GError* get() const noexcept { return e_; }
  /// True when GLib reported an error.
  explicit operator bool() const noexcept { return e_ != nullptr; }
  /// The error's message, or "unknown error".
  const char* message() const noexcept { return e_ && e_->message ? e_->message : "unknown error"; }

 private:
  GError* e_ = nullptr;
};

}  // namespace velko
