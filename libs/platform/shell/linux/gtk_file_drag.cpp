#include "platform/shell/linux/gtk_file_drag.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

#include "orvane/base/thread.hpp"

namespace orvane::platform::shell {

namespace {

// One own drop place: an input-only window that answers XDND.
struct FileDragPlace {
  ::Window xid = 0;
  FileDropPlace place;
};

// One running drag.
struct FileDragRun {
  std::vector<std::string> uris;
  std::vector<FileDragPlace> places;
  std::function<void(FileDragEnd)> done;
  GtkWidget* source = nullptr;
  Display* dpy = nullptr;
  bool failed = false;
  std::optional<std::size_t> own_drop;
  Atom xdnd_position = 0, xdnd_drop = 0, xdnd_status = 0, xdnd_finished = 0, xdnd_leave = 0,
       xdnd_copy = 0;
};

void file_drag_reply(FileDragRun& d, ::Window to, Atom type, long l1, long l2, ::Window from, long l4 = 0) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = d.dpy;
  e.xclient.window = to;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(from);
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = 0;
  e.xclient.data.l[4] = l4;
  XSendEvent(d.dpy, to, False, NoEventMask, &e);
}

bool file_drag_accepts_at(const FileDragPlace& p, long packed) {
  const auto x = static_cast<std::int32_t>((packed >> 16) & 0xffff);
  const auto y = static_cast<std::int32_t>(packed & 0xffff);
  return p.place.accepts && p.place.accepts(x, y);
}

// The own places' side of XDND: status on every position, finished on a drop.
GdkFilterReturn file_drag_on_x_event(GdkXEvent* raw, GdkEvent*, gpointer data) {
  auto& d = *static_cast<FileDragRun*>(data);
  auto* xe = static_cast<XEvent*>(raw);
  if (xe->type != ClientMessage) return GDK_FILTER_CONTINUE;
  for (std::size_t i = 0; i < d.places.size(); ++i) {
    const FileDragPlace& p = d.places[i];
    if (xe->xclient.window != p.xid) continue;
    const auto source = static_cast<::Window>(xe->xclient.data.l[0]);
    if (xe->xclient.message_type == d.xdnd_position) {
      const bool ok = file_drag_accepts_at(p, xe->xclient.data.l[2]);
      // Bit 1: send a position on every move inside.
      file_drag_reply(d, source, d.xdnd_status, (ok ? 1 : 0) | 2, 0, p.xid,
            ok ? static_cast<long>(d.xdnd_copy) : 0L);
      return GDK_FILTER_REMOVE;
    }
    if (xe->xclient.message_type == d.xdnd_drop) {
      ::Window root = 0, child = 0;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned int mask = 0;
      XQueryPointer(d.dpy, DefaultRootWindow(d.dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
      const bool ok = file_drag_accepts_at(p, (static_cast<long>(rx) << 16) | (ry & 0xffff));
      if (ok) d.own_drop = i;
      file_drag_reply(d, source, d.xdnd_finished, ok ? 1 : 0, ok ? static_cast<long>(d.xdnd_copy) : 0L,
            p.xid);
      return GDK_FILTER_REMOVE;
    }
    if (xe->xclient.message_type == d.xdnd_leave) return GDK_FILTER_REMOVE;
    return GDK_FILTER_REMOVE;  // XdndEnter and the rest
  }
  return GDK_FILTER_CONTINUE;
}

void file_drag_on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint,
                 gpointer data) {
  auto& d = *static_cast<FileDragRun*>(data);
  std::vector<gchar*> uris;
  for (auto& u : d.uris) uris.push_back(u.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(selection, uris.data());
}

gboolean file_drag_on_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer data) {
  static_cast<FileDragRun*>(data)->failed = true;
  return TRUE;  // no animation back
}

void file_drag_finish(FileDragRun* d) {
  gdk_window_remove_filter(nullptr, &file_drag_on_x_event, d);
  for (const auto& p : d->places) XDestroyWindow(d->dpy, p.xid);
  XFlush(d->dpy);
  FileDragEnd end;
  if (d->own_drop) {
    end.kind = FileDragEnd::Kind::own;
    end.place = d->own_drop;
  } else {
    end.kind = d->failed ? FileDragEnd::Kind::cancel : FileDragEnd::Kind::dropped;
  }
  auto done = std::move(d->done);
  GtkWidget* source = d->source;
  delete d;
  if (done) base::run_contained([&] { done(end); });
  // Not inside its own signal: GTK lets go of the drag after drag-end.
  g_idle_add(
      [](gpointer w) -> gboolean {
        gtk_widget_destroy(static_cast<GtkWidget*>(w));
        return G_SOURCE_REMOVE;
      },
      source);
}

void file_drag_on_end(GtkWidget*, GdkDragContext*, gpointer data) {
  // drag-failed comes before drag-end; the own places' answers have all been handled.
  file_drag_finish(static_cast<FileDragRun*>(data));
}

}  // namespace

Status start_gtk_file_drag(std::vector<std::filesystem::path> paths,
                           std::vector<FileDropPlace> own, std::function<void(FileDragEnd)> done) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    return fail("file drags need an X11 display");
  }
  auto* d = new FileDragRun;
  d->done = std::move(done);
  d->dpy = GDK_DISPLAY_XDISPLAY(display);
  for (const auto& path : paths) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) {
      std::string text = error != nullptr ? error->message : "bad path";
      if (error != nullptr) g_error_free(error);
      delete d;
      return fail("a dragged path cannot be a file address: " + text);
    }
    d->uris.emplace_back(uri);
    g_free(uri);
  }
  d->xdnd_position = XInternAtom(d->dpy, "XdndPosition", False);
  d->xdnd_drop = XInternAtom(d->dpy, "XdndDrop", False);
  d->xdnd_status = XInternAtom(d->dpy, "XdndStatus", False);
  d->xdnd_finished = XInternAtom(d->dpy, "XdndFinished", False);
  d->xdnd_leave = XInternAtom(d->dpy, "XdndLeave", False);
  d->xdnd_copy = XInternAtom(d->dpy, "XdndActionCopy", False);
  const Atom aware = XInternAtom(d->dpy, "XdndAware", False);

  // The own places, above everything, drawing nothing.
  for (auto& place : own) {
    if (place.width == 0 || place.height == 0) continue;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const ::Window w =
        XCreateWindow(d->dpy, DefaultRootWindow(d->dpy), place.x, place.y, place.width,
                      place.height, 0, 0, InputOnly, CopyFromParent, CWOverrideRedirect, &attributes);
    if (w == 0) continue;
    const long version = 5;
    XChangeProperty(d->dpy, w, aware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    XMapRaised(d->dpy, w);
    d->places.push_back({w, std::move(place)});
  }
  XSync(d->dpy, False);
  gdk_window_add_filter(nullptr, &file_drag_on_x_event, d);

  d->source = gtk_invisible_new();
  g_signal_connect(d->source, "drag-data-get", G_CALLBACK(&file_drag_on_data_get), d);
  g_signal_connect(d->source, "drag-failed", G_CALLBACK(&file_drag_on_failed), d);
  g_signal_connect(d->source, "drag-end", G_CALLBACK(&file_drag_on_end), d);
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  GdkDragContext* context = gtk_drag_begin_with_coordinates(
      d->source, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  if (context == nullptr) {
    gdk_window_remove_filter(nullptr, &file_drag_on_x_event, d);
    for (const auto& p : d->places) XDestroyWindow(d->dpy, p.xid);
    GtkWidget* source = d->source;
    delete d;
    gtk_widget_destroy(source);
    return fail("the drag could not start");
  }
  return {};
}

}  // namespace orvane::platform::shell
