// The outside-tool runner of the Utils tests, built into these tests as well.
#include "Utils/support/RunTool.cpp"
