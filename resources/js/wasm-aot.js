// Part of the realm boot sequence; this runtime needs nothing here yet.
