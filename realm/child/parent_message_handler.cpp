/*
 * Carries out what the desktop process asks, choosing by the message's "op" and passing the work
 * to the stage, the page's channel or the realm host. A "hello" prepares the stage, makes the host
 * and then announces the layer context. Until a host exists, "m", "route" and "capture" do
 * nothing, so a request among them gets no answer, while stage settings still apply. Results go
 * back through the reply function as property-list values.
 */
#include "realm/child/parent_message_handler.h"

#include <cstdio>

#include "realm/channel/message_fields.h"
#include "realm/layers/media_time.h"
#include "realm/stats/drawing_stats.h"

namespace tarvo::realm {
namespace {

// Turns each record into an array of its numbers, in order; the receiver has to know the columns
// by position, as no names are sent.
plist::Array rowsToWire(const auto& rows) {
  plist::Array out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    plist::Array numbers;
    for (double n : row) numbers.emplace_back(n);
    out.emplace_back(std::move(numbers));
  }
  return out;
}

}  // namespace

plist::Array surfacesToWire(const std::vector<CapturedSurface>& surfaces) {
  plist::Array out;
  out.reserve(surfaces.size());
  for (const CapturedSurface& surface : surfaces) {
    // Works on a copy, since a key is removed below. Anything but an object is replaced by an
    // empty one, so "json" holds an object's text.
    nlohmann::json values = surface.values.is_object() ? surface.values : nlohmann::json::object();
    values.erase("image");
    plist::Dictionary rects;
    // Each rectangle is sent by position: x, y, width, height.
    for (const auto& [name, r] : surface.rects) rects[name] = plist::Array{r.x, r.y, r.width, r.height};
    out.emplace_back(plist::Dictionary{
        {"json", jsonTextOrEmptyObject(values)},
        {"rects", std::move(rects)},
        {"w", int64_t(surface.image.width)},
        {"h", int64_t(surface.image.height)},
        {"pixels", plist::Data{surface.image.pixels}},
    });
  }
  return out;
}

ParentMessageHandler::ParentMessageHandler(std::shared_ptr<TarvoRealmProcessStage> stage,
                                           std::shared_ptr<TarvoRealmProcessPage> page, RealmHostFactory hostFactory)
    : stage_(std::move(stage)), page_(std::move(page)), hostFactory_(std::move(hostFactory)) {}

// Only "route", "capture" and "presents" take the reply along; a request with another known op is
// carried out but not answered.
void ParentMessageHandler::handleParentMessage(const TarvoChannel::Message& message, TarvoChannel::Reply reply) {
  const std::string op = stringField(message, "op");
  if (op == "hello") {
    hello(message);
  } else if (op == "m") {
    if (host_)
      host_->message(stringField(message, "k"), realField(message, "i"), stringField(message, "s"),
                     stringField(message, "j"));
  } else if (op == "route") {
    route(message, std::move(reply));
  } else if (op == "layout") {
    layout(message);
  } else if (op == "capture") {
    capture(std::move(reply));
  } else if (op == "size") {
    resize(message);
  } else if (op == "scale") {
    stage_->setScale(realField(message, "scale", stage_->scale()));
  } else if (op == "display") {
    stage_->setDisplay(integerField(message, "display"));
    // Comes after the stage has its new display, so the host relinks against that one.
    if (host_) host_->relink();
  } else if (op == "presents") {
    presents(message, std::move(reply));
  }
  // Any other op is not ours to know; a request among them stays unanswered.
}

void ParentMessageHandler::resize(const TarvoChannel::Message& message) {
  double width = 0, height = 0;
  if (pairField(message, "size", width, height)) stage_->resize(width, height);
}

void ParentMessageHandler::hello(const TarvoChannel::Message& message) {
  // Scale, display and size are set before the factory runs, so the new host starts with a stage
  // already configured.
  stage_->setScale(realField(message, "scale", stage_->scale()));
  stage_->setDisplay(integerField(message, "display"));
  resize(message);
  // Only ever switches recording on; a "hello" without the flag leaves a running recording alone.
  if (boolField(message, "record")) setDrawingStatsRecording(true);

  // The new host is built while the previous one still exists. Without a factory next stays null,
  // and the assignment below leaves no host at all.
  std::unique_ptr<RealmProcessHost> next;
  if (hostFactory_) next = hostFactory_(page_, stage_, stringField(message, "scripts"));
  host_ = std::move(next);  // releases the previous host

  // The desktop may show the context as soon as it learns its identifier, so the root
  // layer must be committed first.
  stage_->context().flush();
  if (auto channel = page_->channel())
    channel->send({{"op", "context"}, {"id", int64_t(stage_->context().contextId())}});
}

void ParentMessageHandler::route(const TarvoChannel::Message& message, TarvoChannel::Reply reply) {
  if (!host_) return;
  RouteQuery query;
  // Keeps only entries whose value is a string; others are left out of the query.
  if (auto* q = plist::find<plist::Dictionary>(message, "q"))
    for (const auto& [key, value] : *q)
      if (auto* text = value.as<std::string>()) query[key] = *text;
  // Copied because the message is const; the copy is then moved into the host. Without "d" the
  // body is empty.
  std::vector<uint8_t> data;
  if (auto* d = plist::find<plist::Data>(message, "d")) data = d->bytes;
  host_->route(
      stringField(message, "route"), integerField(message, "i"), query, std::move(data),
      [reply = std::move(reply)](int64_t status, RouteHeaders headers, std::vector<uint8_t> body) {
        // Empty when "route" came as a plain message: the host still does the work, but the result
        // goes nowhere.
        if (!reply) return;
        plist::Dictionary wireHeaders;
        for (auto& [key, value] : headers) wireHeaders[key] = value;
        reply({{"status", status}, {"headers", std::move(wireHeaders)}, {"body", plist::Data{std::move(body)}}});
      });
}

void ParentMessageHandler::layout(const TarvoChannel::Message& message) {
  // Stays open until the function returns, so the settle animation and the host's own layout
  // changes fall in one transaction.
  LayerContext::Transaction transaction(stage_->context());
  if (auto* settle = plist::find<plist::Array>(message, "settle"); settle && settle->size() >= 3) {
    // A number may arrive as a real or an integer; any other type counts as 0.
    auto number = [](const plist::Value& v) {
      if (auto* d = v.as<double>()) return *d;
      if (auto* i = v.as<int64_t>()) return double(*i);
      return 0.0;
    };
    // The end is a moment on the mediaTime clock, not a duration. With settle [0, 40, 12.5] at
    // time 12.3, the surfaces are held at -40 vertically for 0.2 seconds; at 12.5 or later nothing
    // is added.
    double dx = number((*settle)[0]), dy = number((*settle)[1]), until = number((*settle)[2]);
    double now = mediaTime();
    if (until > now) {
      // Holds the surfaces opposite to the desktop's shift of its layer host, until
      // the same moment, so they stay put on screen while the page catches up.
      LayerAnimation animation{"sublayerTransform", {-dx, -dy, 0}, {-dx, -dy, 0}, true, now, until - now};
      // The end time is part of the key, as in "settle 12.500000", so holds with different ends
      // get different keys.
      char key[64];
      std::snprintf(key, sizeof key, "settle %f", until);
      stage_->surfaceRoot()->addAnimation(std::move(animation), key);
    }
  }
  if (host_) host_->layout(stringField(message, "j"));
}

void ParentMessageHandler::capture(TarvoChannel::Reply reply) {
  if (!host_) return;
  // The reply moves into the callback, so it remains usable after this function has returned.
  host_->captureSurfaces([reply = std::move(reply)](std::vector<CapturedSurface> surfaces) {
    if (reply) reply({{"surfaces", surfacesToWire(surfaces)}});
  });
}

void ParentMessageHandler::presents(const TarvoChannel::Message& message, TarvoChannel::Reply reply) {
  bool on = boolField(message, "on");
  plist::Array presents, ticks;
  // Rows are copied and the summary logged before recording is switched below. Switching on
  // answers with two empty arrays, as does switching off when there is nothing to copy.
  if (!on) {
    presents = rowsToWire(copyDrawingPresents().value_or(std::vector<PresentRecord>{}));
    ticks = rowsToWire(copyDrawingTicks().value_or(std::vector<TickRecord>{}));
    logDrawingStatsSummary("[realm process]");
  }
  setDrawingStatsRecording(on);
  if (reply) reply({{"presents", std::move(presents)}, {"ticks", std::move(ticks)}});
}

}  // namespace tarvo::realm
