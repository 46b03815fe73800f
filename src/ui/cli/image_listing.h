#pragma once
// The images the updater uses, in order: the built-in set's, newer ones of
// a fetched set in their places, then those only the fetched set has; each
// with where it comes from.
#include <string>

#include <nlohmann/json.hpp>

#include "app/updater_images.h"

namespace tirlo {

nlohmann::json ImagesJson(const TUpdaterImages& images);
std::string ImagesText(const TUpdaterImages& images);

}  // namespace tirlo
