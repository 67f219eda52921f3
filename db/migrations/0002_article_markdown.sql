-- The Markdown source of an article written in Markdown; NULL for an article written
-- in HTML. The HTML rendered from the source stays in text, which every page reads.
ALTER TABLE article ADD COLUMN IF NOT EXISTS markdown LONGTEXT NULL;
