// Exits 0 when the host runs IA-32 programs itself (a kernel with IA-32 emulation).
int main() { return sizeof(void *) == 4 ? 0 : 1; }
