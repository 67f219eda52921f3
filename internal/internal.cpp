// Anchor of the internal library; its sources are added by each area.
