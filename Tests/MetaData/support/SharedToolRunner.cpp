// The tool runner and scratch folders of the Utils tests, built into these
// test programs as well (one implementation for every test folder).
#include "Utils/support/RunTool.cpp"
