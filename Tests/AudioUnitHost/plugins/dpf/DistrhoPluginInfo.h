// The framework reads a plug-in's fixed facts from a header of this name; the
// values come from the compile definitions of each test plug-in.
#pragma once

#define DISTRHO_PLUGIN_BRAND "Peltrane Tests"
#define DISTRHO_PLUGIN_NAME TEST_GAIN_NAME
#define DISTRHO_PLUGIN_URI "urn:peltrane:tests:" TEST_GAIN_NAME
#define DISTRHO_PLUGIN_NUM_INPUTS TEST_GAIN_CHANNELS
#define DISTRHO_PLUGIN_NUM_OUTPUTS TEST_GAIN_CHANNELS
#ifdef TEST_GAIN_UI
// A UI, and direct access between it and the effect: one object is both the
// component and the edit controller.
#define DISTRHO_PLUGIN_HAS_UI 1
#define DISTRHO_PLUGIN_WANT_DIRECT_ACCESS 1
#define DISTRHO_UI_USE_CUSTOM 0
#else
#define DISTRHO_PLUGIN_HAS_UI 0
#endif
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#if TEST_GAIN_LATENCY > 0
#define DISTRHO_PLUGIN_WANT_LATENCY 1
#endif
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Fx"
