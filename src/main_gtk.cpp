// Temporary entry until the GTK shell lands.
int main() { return 0; }
