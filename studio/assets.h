// studio/assets.h — the page's files (studio/web/), built into the executable.
//
// The build turns every file of studio/web into a constant of the generated assets.cc
// (studio/embed.cmake), so the studio is one file to copy and serves exactly the page it
// was built with.
//
// Example:
//   if (const studio::Asset* a = studio::FindAsset("app.js")) send(a->type, a->data);
#pragma once

#include <string_view>

namespace studio {

struct Asset {
  std::string_view path;  // relative to studio/web, "/"-separated: "index.html", "app.js"
  std::string_view type;  // its Content-Type
  std::string_view data;
};

// The asset at path, or null.
const Asset* FindAsset(std::string_view path);

}  // namespace studio
