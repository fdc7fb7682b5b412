// The tool runner and scratch folders of the Utils tests, and the in-memory
// sample data of the sample-file tests, built into these test programs too
// (one implementation for every test folder).
#include "Utils/support/RunTool.cpp"
#include "SoundFile/support/SampleTestSupport.cpp"
