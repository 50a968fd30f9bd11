/* A dependency of fxuser.c, found beside it through the $ORIGIN run path. */
int fx_dep_value(void) { return 67; }
