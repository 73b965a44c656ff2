// The in-memory test service lands here.
