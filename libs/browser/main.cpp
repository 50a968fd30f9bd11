// The browser helper's entry: the engine library beside it does the work.
extern "C" int drelk_browser_main(int argc, char** argv);

int main(int argc, char** argv) { return drelk_browser_main(argc, argv); }
