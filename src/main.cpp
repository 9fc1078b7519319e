// placeholder until the calendar window lands
int main() { return 0; }
