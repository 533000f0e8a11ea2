// The layer host: a widget laid over the page's web view that shows one realm
// process's layer context, composited with GSK, redrawn on the frame clock while
// anything in it moves. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <map>
#include <optional>
#include <string>

#include "hosted_contents.h"
#include "hosted_render.h"
#include "realm/desktop/realm_overlay.h"

namespace tarvo::layers {

class LayerHostWidget final : public realm::RealmLayerHost {
 public:
  LayerHostWidget();
  ~LayerHostWidget() override;
  LayerHostWidget(const LayerHostWidget&) = delete;
  LayerHostWidget& operator=(const LayerHostWidget&) = delete;

  GtkWidget* widget() const { return widget_; }

  // RealmLayerHost
  void setContextId(uint32_t id) override;
  uint32_t contextId() const override { return shown_; }
  void addAnimation(realm::LayerAnimation animation, const std::string& key) override;
  void removeFromSuperlayer() override;
  void commit(const realm::TarvoChannel::Message& message, realm::TarvoChannel::Descriptors descriptors) override;

  // The node drawn at media time `now`; null when nothing shows. The caller owns it.
  GskRenderNode* render(double now) const;
  // How many commits were taken, for those that wait for one.
  uint64_t commits() const { return commits_; }

 private:
  static void snapshot(GtkWidget* widget, GtkSnapshot* snapshot);
  static gboolean tick(GtkWidget* widget, GdkFrameClock* clock, gpointer self);
  void redraw();

  GtkWidget* widget_ = nullptr;  // our reference keeps it while it is out of the tree
  uint32_t shown_ = 0;
  std::optional<realm::HostedCommit> tree_;
  std::unique_ptr<HostedContents> contents_;
  mutable ShadowTextures shadows_;
  std::map<std::string, realm::LayerAnimation> animations_;
  guint tickId_ = 0;
  uint64_t commits_ = 0;
  mutable bool drawnSinceCopy_ = true;  // the newest copy was drawn: the next commit may copy at once
};

}  // namespace tarvo::layers
