// What is stored for an accepted article form, and what its preview shows: the text
// rendered from Markdown or highlighted in HTML, and the publication time of day.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "internal/models/article.hpp"
#include "internal/models/article_form.hpp"

namespace handler::admin {

inline constexpr std::string_view kMarkdown = "markdown";
inline constexpr std::string_view kHTML = "html";

// Whether the form's format is one the editor offers; empty counts as HTML.
bool KnownFormat(std::string_view format) noexcept;

// The stored publication time for the date `posted` (YYYY-MM-DD; a full stored
// date-time is kept as it is). An edit keeps the time of day of `stored`; a new
// article dated on the day of `now` (local time) gets the time of `now`, one of
// another day 00:00:00.
std::string PublishTime(const std::string& posted, const std::optional<std::string>& stored,
                        const std::tm& now);

// The record to store for `form`: with the Markdown format the text is rendered to
// HTML and the source kept beside it; otherwise the HTML is stored with its code
// blocks highlighted and no source. The publication time as the form has it.
models::Article ArticleToStore(const models::ArticleForm& form);

// The local time now.
std::tm LocalNow();

}  // namespace handler::admin
