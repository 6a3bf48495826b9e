#pragma once

/*  Where this build put what the tests start or read. Defined in a source file that the
    build generates, so that no other object carries the build's paths: the test objects
    stay the same from one checkout to the next and are found again in the compiler cache. */
namespace testsupport::build
{
extern const char* const executable;     // the application
extern const char* const sourceDir;      // the source tree
extern const char* const buildDir;       // the build tree
extern const char* const setupDir;       // the setup programs of this version and the next
extern const char* const cpack;          // CMake's packer, for the Debian package
extern const char* const vst3Host;       // the tests' own VST3 host
extern const char* const vst3Probe;      // the load check's probe, beside the application
extern const char* const sampleModule;   // the sample packages' VST3 module
extern const char* const brokenModules;  // the folder of the broken test modules
extern const char* const writerLoop;     // the helper that the fault-injection tests kill
extern const char* const currentVersion; // this build's version
extern const char* const nextVersion;    // the twin's, one patch newer
} // namespace testsupport::build
