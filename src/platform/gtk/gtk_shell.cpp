// The GTK shell lands here.
