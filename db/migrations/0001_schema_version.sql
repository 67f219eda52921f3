-- The table that records how far a database has been migrated: one row, holding the
-- number of the last migration applied. migrate writes the row after each migration.
CREATE TABLE IF NOT EXISTS schema_version (
  id TINYINT NOT NULL DEFAULT 1,
  version INT NOT NULL,
  PRIMARY KEY (id),
  CONSTRAINT schema_version_one_row CHECK (id = 1)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
