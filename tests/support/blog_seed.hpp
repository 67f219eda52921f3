// Rows for tests that need a small blog and nothing particular in it.
#pragma once

namespace testsupport {

// One tag, "Go" at /tag/go, and one active article, "Первая статья" at /article/first, tagged with
// it.
inline constexpr char kOneArticle[] = R"sql(
INSERT INTO tag (id, tag, url) VALUES (1, 'Go', 'go');
INSERT INTO article (id, url, publish_time, title, text, preview_text, is_active) VALUES
  (1, 'first', '2021-03-05 09:04:05', 'Первая статья', '<p>Один</p>', 'Анонс', 1);
INSERT INTO article_tag (article_id, tag_id) VALUES (1, 1);
)sql";

// The same with a text long enough (1.5 KB) to be kept compressed as well.
inline constexpr char kOneLongArticle[] = R"sql(
INSERT INTO tag (id, tag, url) VALUES (1, 'Go', 'go');
INSERT INTO article (id, url, publish_time, title, text, preview_text, is_active) VALUES
  (1, 'first', '2021-03-05 09:04:05', 'Первая статья', REPEAT('<p>Каналы и горутины.</p>', 60), 'Анонс', 1);
INSERT INTO article_tag (article_id, tag_id) VALUES (1, 1);
)sql";

}  // namespace testsupport
