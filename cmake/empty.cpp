// Placeholder translation unit for an area that has no sources of its own.
