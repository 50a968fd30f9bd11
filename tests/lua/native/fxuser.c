/* A library whose one dependency (fxdep.c) must be found through its run path. */
int fx_dep_value(void);
int fx_user_value(void) { return fx_dep_value() + 1; }
