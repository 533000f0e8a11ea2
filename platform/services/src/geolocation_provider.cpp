/*
 * Feeds one configured location to the web engine's geolocation manager. readFixedLocation builds
 * the location from settings, and installGeolocationProvider stores it in a process-wide
 * TarvoGeolocation and connects the manager's signals. When the engine asks to start,
 * startUpdating queues one idle callback, which sends the position through reportLocation.
 */
#include "tarvo/services/geolocation_provider.h"

#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "json/BoundedJSON.h"

namespace tarvo::services {
namespace {

constexpr double hundredMetres = 100;
constexpr double best = -1;

// The one provider of the process: the engine's geolocation manager (not owned) and
// the location it reports.
struct TarvoGeolocation {
  WebKitGeolocationManager* manager = nullptr;
  FixedLocation location;
  double desiredAccuracy = hundredMetres;
};

// The filled slot doubles as the "already installed" mark. It must stay filled, because the signal
// handlers and the idle callback hold a raw pointer to its content.
std::unique_ptr<TarvoGeolocation>& provider() {
  static std::unique_ptr<TarvoGeolocation> geolocation;
  return geolocation;
}

void reportLocation(TarvoGeolocation& geolocation) {
  if (!geolocation.manager) return;
  WebKitGeolocationPosition* position = webkit_geolocation_position_new(
      geolocation.location.latitude, geolocation.location.longitude, geolocation.location.accuracy);
  // Stamped at sending time, in whole seconds since the epoch.
  webkit_geolocation_position_set_timestamp(position, guint64(std::time(nullptr)));
  webkit_geolocation_manager_update_position(geolocation.manager, position);
  // The position is still owned here after the update.
  webkit_geolocation_position_free(position);
}

gboolean startUpdating(WebKitGeolocationManager*, gpointer data) {
  // A fixed source has its one update ready at once; it goes out from the main loop,
  // after the engine has finished starting.
  g_idle_add(
      +[](gpointer data) -> gboolean {
        reportLocation(*static_cast<TarvoGeolocation*>(data));
        // Runs once per start; keeping the source would send the position again on every idle
        // turn.
        return G_SOURCE_REMOVE;
      },
      data);
  // TRUE tells the engine that updates will come.
  return TRUE;
}

void highAccuracyChanged(WebKitGeolocationManager* manager, GParamSpec*, gpointer data) {
  static_cast<TarvoGeolocation*>(data)->desiredAccuracy =
      webkit_geolocation_manager_get_enable_high_accuracy(manager) ? best : hundredMetres;
}

// The type is tested first because get<double>() throws on a string or an object. Both bounds are
// included.
bool inRange(const nlohmann::json& value, double low, double high) {
  return value.is_number() && std::isfinite(value.get<double>()) && value.get<double>() >= low &&
         value.get<double>() <= high;
}

}  // namespace

FixedLocation readFixedLocation(const std::filesystem::path& file) {
  FixedLocation location;
  std::ifstream in(file);
  if (!in) return location;
  std::stringstream text;
  text << in.rdbuf();
  auto settings = tarvo::parseJSON(text.str());
  if (!settings.is_object()) return location;
  // Each field is judged alone: latitude 95 with longitude 10 keeps 51.4779 and takes 10.
  if (auto v = settings.find("latitude"); v != settings.end() && inRange(*v, -90, 90)) location.latitude = *v;
  if (auto v = settings.find("longitude"); v != settings.end() && inRange(*v, -180, 180)) location.longitude = *v;
  if (auto v = settings.find("accuracy"); v != settings.end() && inRange(*v, 0, 1e7)) location.accuracy = *v;
  return location;
}

void installGeolocationProvider(WebKitWebContext* context, const FixedLocation& location) {
  auto& geolocation = provider();
  // A null context leaves the slot empty, so a later call can still install.
  if (geolocation || !context) return;
  geolocation = std::make_unique<TarvoGeolocation>();
  geolocation->manager = webkit_web_context_get_geolocation_manager(context);
  // Set before the signals are connected, so a start never finds the default location.
  geolocation->location = location;
  g_signal_connect(geolocation->manager, "start", G_CALLBACK(startUpdating), geolocation.get());
  g_signal_connect(geolocation->manager, "notify::enable-high-accuracy", G_CALLBACK(highAccuracyChanged),
                   geolocation.get());
}

}  // namespace tarvo::services
