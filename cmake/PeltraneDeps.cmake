# Imported targets for the system libraries, found through pkg-config.
# Each PkgConfig::<NAME> target exists only when its package is installed
# (tools/install-deps installs them all).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

function(pn_pkg name)
  pkg_check_modules(${name} IMPORTED_TARGET GLOBAL ${ARGN})
endfunction()

pn_pkg(GUILE guile-3.0)
pn_pkg(BDWGC bdw-gc)
pn_pkg(SNDFILE sndfile)
pn_pkg(FLACXX flac++)
pn_pkg(VORBIS vorbis vorbisenc vorbisfile ogg)
pn_pkg(MPG123 libmpg123)
pn_pkg(WAVPACK wavpack)
pn_pkg(TAGLIB taglib)
pn_pkg(SOX sox)
pn_pkg(AVFORMAT libavformat libavcodec libavutil libswscale libswresample)
pn_pkg(PORTAUDIO portaudio-2.0)
pn_pkg(UDEV libudev)
pn_pkg(CURL libcurl)
pn_pkg(CRYPTO libcrypto)
pn_pkg(RUBBERBAND rubberband)
pn_pkg(SOUNDTOUCH soundtouch)
pn_pkg(UUID uuid)
pn_pkg(RAPIDJSON RapidJSON)
pn_pkg(ESPEAK espeak-ng)
pn_pkg(GTK3 gtk+-3.0)
pn_pkg(FONTCONFIG fontconfig)

# LAME ships no pkg-config file.
find_library(MP3LAME_LIBRARY mp3lame)
find_path(MP3LAME_INCLUDE_DIR lame/lame.h)
if(MP3LAME_LIBRARY AND MP3LAME_INCLUDE_DIR AND NOT TARGET PN::MP3LAME)
  add_library(PN::MP3LAME UNKNOWN IMPORTED GLOBAL)
  set_target_properties(PN::MP3LAME PROPERTIES IMPORTED_LOCATION "${MP3LAME_LIBRARY}"
                        INTERFACE_INCLUDE_DIRECTORIES "${MP3LAME_INCLUDE_DIR}")
endif()
