// Anchor of the shared test helpers; each helper adds its own sources.
