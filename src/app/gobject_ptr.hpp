#pragma once
// Owning handles for GLib/GObject values: each releases its reference or
// memory when it goes out of scope.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace app {

struct GObjectUnref {
  void operator()(gpointer p) const { if (p != nullptr) g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" result).
template <class T>
GObjectPtr<T> adopt(T* p) { return GObjectPtr<T>(p); }

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { if (e != nullptr) g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Collects a GError through `out()`: `call(..., err.out())`.
class ErrorSlot {
 public:
  GError** out() { return &raw_; }
  ~ErrorSlot() { if (raw_ != nullptr) g_error_free(raw_); }
  explicit operator bool() const { return raw_ != nullptr; }
  const char* message() const { return raw_ != nullptr ? raw_->message : ""; }

 private:
  GError* raw_ = nullptr;
};

}  // namespace app
