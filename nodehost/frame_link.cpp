/*
 * Passes the frame clock ticks of a GTK widget to a script function through a Node-API thread-safe
 * function. A tick on the main thread queues a call unless one is still waiting, and delivered()
 * clears that flag for the next. run() and close() post their GTK work to the main queue, where
 * widget_ and tickId_ belong. lock_ guards call_, and once close() has nulled it no tick is passed
 * on.
 */
#include "nodehost/frame_link.h"

#include <gtk/gtk.h>

#include "tarvo/dispatch/queue.h"

namespace tarvo::nodehost {

double mediaTime() { return double(g_get_monotonic_time()) / 1e6; }

std::shared_ptr<NodeFrameLink> NodeFrameLink::create(GtkWidget* widget) {
  std::shared_ptr<NodeFrameLink> link(new NodeFrameLink());
  link->widget_ = widget;
  g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&link->widget_));
  return link;
}

NodeFrameLink::~NodeFrameLink() {
  if (widget_) g_object_remove_weak_pointer(G_OBJECT(widget_), reinterpret_cast<gpointer*>(&widget_));
}

void NodeFrameLink::setCall(napi_threadsafe_function call) {
  std::lock_guard lock(lock_);
  call_ = call;
}

void NodeFrameLink::tick(double now) {
  std::lock_guard lock(lock_);
  if (!call_) return;
  // Set even while a call waits: ticks at 1.000 and 1.016 s, delivered at 1.020 s, give a delay of
  // 4 ms.
  began_ = now;
  if (!waiting_.exchange(true)) napi_call_threadsafe_function(call_, nullptr, napi_tsfn_nonblocking);
}

double NodeFrameLink::delivered(double now) {
  double delay = (now - began_.load()) * 1000;
  waiting_ = false;
  return delay;
}

void NodeFrameLink::run(bool running) {
  std::weak_ptr<NodeFrameLink> weak = weak_from_this();
  dispatch::mainQueue().async([weak, running] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->lock_);
      if (!self->call_) return;  // closed: no further ticks
    }
    if (!running) return self->stopTicks();
    if (self->tickId_ || !self->widget_) return;
    // GTK holds this copy until the destroy notify deletes it; a strong pointer here would let the
    // widget keep the link alive.
    auto* hold = new std::weak_ptr<NodeFrameLink>(self);
    self->tickId_ = gtk_widget_add_tick_callback(
        self->widget_,
        +[](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
          auto link = static_cast<std::weak_ptr<NodeFrameLink>*>(data)->lock();
          if (link) link->tick(mediaTime());
          return G_SOURCE_CONTINUE;
        },
        hold, +[](gpointer data) { delete static_cast<std::weak_ptr<NodeFrameLink>*>(data); });
  });
}

void NodeFrameLink::stopTicks() {
  // A destroyed widget has dropped its callback already, so only the id is reset.
  if (tickId_ && widget_) gtk_widget_remove_tick_callback(widget_, tickId_);
  tickId_ = 0;
}

void NodeFrameLink::close() {
  {
    std::lock_guard lock(lock_);
    if (!call_) return;
    napi_release_threadsafe_function(call_, napi_tsfn_abort);
    call_ = nullptr;
  }
  auto self = shared_from_this();
  dispatch::mainQueue().async([self] { self->stopTicks(); });
}

}  // namespace tarvo::nodehost
