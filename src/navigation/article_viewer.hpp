// SPDX-License-Identifier: MIT
// The two article viewers: page by page through an Article with the page
// navigator; the savable one saves on F2, the notice one only says it can't.
#pragma once

#include "content/types.hpp"

namespace wq {

// For the articles of the section menus; F2 saves the whole article.
void view_article(const Article& article);
// For the two front-page articles; F2 shows the no-save notice.
void view_notice_article(const Article& article);

}  // namespace wq
