// SPDX-License-Identifier: MIT
// The issue: the generated content units gathered into the one catalogue,
// all of it constant data fixed when the program is linked.
#include "content/types.hpp"

namespace wq {
namespace content {

extern const char title_screen_1[];
extern const char title_screen_2[];
extern const char page_one_screen[];
extern const char closing_screen_1[];
extern const char closing_screen_2[];
extern const char goodbye_screen[];
extern const Section section_editors_corner;
extern const Section section_views_and_news;
extern const Section section_fillers;
extern const Section section_recipes;
extern const Section section_some_reviews;
extern const Section section_bbs_ads;
extern const Section section_humor_and_fun;
extern const Section section_roundabout;
extern const Section section_writers_block;
extern const Article article_announcements;
extern const Article article_linkstall_news;

}  // namespace content

constinit const IssueCatalogue issue_catalogue = {
    content::title_screen_1,          content::title_screen_2,
    content::page_one_screen,         content::closing_screen_1,
    content::closing_screen_2,        content::goodbye_screen,
    &content::section_editors_corner, &content::section_views_and_news,
    &content::section_fillers,        &content::section_recipes,
    &content::section_some_reviews,   &content::section_bbs_ads,
    &content::section_humor_and_fun,  &content::section_roundabout,
    &content::section_writers_block,  &content::article_announcements,
    &content::article_linkstall_news,
};

}  // namespace wq
