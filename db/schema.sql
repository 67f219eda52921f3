-- The blog's tables. Load into an empty database: mariadb blog < db/schema.sql
-- This is the whole current schema: what the migrations in db/migrations build from the
-- schema of before them, and the version of the last of them. A database loaded from here
-- needs no migration; a new migration changes this file the same way and raises the version.
SET NAMES utf8mb4 COLLATE utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS article (
  id BIGINT NOT NULL AUTO_INCREMENT,
  url VARCHAR(255) NOT NULL,
  publish_time DATETIME NOT NULL,
  title VARCHAR(255) NOT NULL,
  image VARCHAR(255) NULL,
  text LONGTEXT NOT NULL,
  preview_text VARCHAR(255) NULL,
  meta_keywords VARCHAR(255) NULL,
  meta_desc VARCHAR(255) NULL,
  is_active TINYINT NOT NULL DEFAULT 0,
  -- The source of an article written in Markdown (text holds the HTML made from it); NULL for HTML.
  markdown LONGTEXT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY article_url (url),
  KEY article_publish_time (is_active, publish_time)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS tag (
  id BIGINT NOT NULL AUTO_INCREMENT,
  tag VARCHAR(255) NOT NULL,
  url VARCHAR(255) NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY tag_url (url)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Deleting a tag leaves its links in place, so tag_id has no foreign key.
CREATE TABLE IF NOT EXISTS article_tag (
  article_id BIGINT NOT NULL,
  tag_id BIGINT NOT NULL,
  PRIMARY KEY (article_id, tag_id),
  KEY article_tag_tag (tag_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- The number of the last migration in db/migrations that this schema includes.
CREATE TABLE IF NOT EXISTS schema_version (
  id TINYINT NOT NULL DEFAULT 1,
  version INT NOT NULL,
  PRIMARY KEY (id),
  CONSTRAINT schema_version_one_row CHECK (id = 1)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
INSERT INTO schema_version (id, version) VALUES (1, 2);
