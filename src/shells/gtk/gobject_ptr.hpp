// RAII owners for the GObject, GDK and WebKit handles the GTK shell keeps; GLib's own are in
// os/glib_ptr.hpp.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

#include "os/glib_ptr.hpp"
#include "util/c_handle.hpp"

namespace cv::gtk {

// Owns one reference of a GObject.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller already owns (a _new() result).
  static GObjectPtr adopt(T* p) { return GObjectPtr(p); }
  // Adds a reference of its own.
  static GObjectPtr retain(T* p) {
    return GObjectPtr(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
  }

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

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_) g_object_unref(std::exchange(p_, nullptr));
  }

 private:
  explicit GObjectPtr(T* p) : p_(p) {}
  T* p_ = nullptr;
};

using GdkEventPtr = c_handle<GdkEvent, gdk_event_free>;
using ScriptReplyPtr = c_handle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

using os::GBytesPtr;
using os::GCharPtr;
using os::GErrorPtr;
using os::GMainLoopPtr;
using os::GUriPtr;

// One id that GLib hands out (a source, a bus name owned or watched), given back with `Release`
// when the owner goes.
template <auto Release>
class GlibId {
 public:
  GlibId() = default;
  explicit GlibId(guint id) : id_(id) {}
  GlibId(GlibId&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
  GlibId& operator=(GlibId&& o) noexcept {
    if (this != &o) {
      reset();
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  ~GlibId() { reset(); }
  guint get() const { return id_; }
  explicit operator bool() const { return id_ != 0; }
  void reset() {
    if (id_) Release(std::exchange(id_, 0));
  }
  // The id ended by itself (a source whose callback answered G_SOURCE_REMOVE): forget it.
  void forget() { id_ = 0; }

 private:
  guint id_ = 0;
};

// A source of the default main context, removed when the owner goes.
using SourceId = GlibId<g_source_remove>;
using BusNameOwner = GlibId<g_bus_unown_name>;
using BusNameWatch = GlibId<g_bus_unwatch_name>;

// An object exported on a bus connection, taken off it when the owner goes.
class BusObject {
 public:
  BusObject() = default;
  BusObject(GDBusConnection* bus, guint id)
      : bus_(GObjectPtr<GDBusConnection>::retain(bus)), id_(id) {}
  BusObject(BusObject&&) noexcept = default;
  BusObject& operator=(BusObject&& o) noexcept {
    if (this != &o) {
      reset();
      bus_ = std::move(o.bus_);
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  ~BusObject() { reset(); }
  explicit operator bool() const { return id_ != 0; }
  void reset() {
    if (id_) g_dbus_connection_unregister_object(bus_.get(), std::exchange(id_, 0));
    bus_.reset();
  }

 private:
  GObjectPtr<GDBusConnection> bus_;
  guint id_ = 0;
};

}  // namespace cv::gtk
