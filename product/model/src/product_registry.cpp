#include "product_registry.h"

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/product/desktop_product.h"
#include "tarvo/product/state_files.h"

#include <glib.h>

namespace tarvo {

ProductRegistry& ProductRegistry::shared()
{
    static ProductRegistry registry;
    return registry;
}

bool startSignInWatch(ProductRegistry& registry)
{
    const auto record = desktopHomePath(signInFileName);
    const auto folder = record.parent_path();
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return false;
    dispatch::DirectoryWatch watch(folder, [&registry, record](const dispatch::FileEvent&) {
        // Every change of the folder may be a new, rewritten or removed record.
        registry.lastSignIn = readJSONDictionary(record);
    });
    if (!watch.valid())
        return false;
    registry.lastSignIn = readJSONDictionary(record);
    registry.signInWatch.emplace(std::move(watch));
    return true;
}

void stopSignInWatch(ProductRegistry& registry)
{
    if (registry.signInWatch)
        registry.signInWatch->cancel();
    registry.signInWatch.reset();
    registry.lastSignIn.reset();
}

} // namespace tarvo
