/* The library a broken test module needs and the loader never finds. */
int ruzavizSampleDependency (void) { return 0; }
