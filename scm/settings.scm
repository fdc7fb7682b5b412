;;; The settings and preferences the program reads by name, with their
;;; defaults. A setting is a procedure of no argument whose value is the
;;; preference of the same name; the views keep the sizes the user gave them
;;; through the set- procedures.

;; Playback and recording.
(define-setting auto-scroll-when-playing #t)
(define-setting smooth-scroll #f)
(define-setting move-cursor-back-after-playing #f)
(define-setting loop-playback #f)
(define-setting should-play-through #f)
(define-setting recording-sets-time-reference #f)
(define-setting zoom-centered-on-mouse #t)

;; A movie's sound is saved with the movie only when this is on.
(define-setting video-sync-enabled #t)
(define-setting transcode-video-pref #f)
(define (set-transcode-video-pref on)
  (set-pref 'transcode-video-pref (and on #t)))

;; Words found by speech recognition are written into saved files as markers.
(define-setting should-save-speech-markers #t)

;; The Open panel plays the file selected in it.
(define-setting auto-play-selected-files #f)
(define (set-auto-play-selected-files on)
  (set-pref 'auto-play-selected-files (and on #t)))

;; What several audio files opened at once become: individual, merge, append
;; or append-mark.
(define-pref-default 'multi-file-behavior 'individual)
(define-pref-default 'ask-multi-file-behavior-when-alt-pressed #f)

;; The text-script window follows the words recognised while recording.
(define-setting should-auto-scroll-script #t)

;; Automatic vertical zoom of the waveform, and its limit in dB.
(define-pref-default 'enable-auto-vertical-zoom #f)
(define-pref-default 'auto-vertical-zoom-animated #t)
(define-pref-default 'auto-vertical-zoom-max 24.0)

;; The cursor position in the toolbar.
(define-pref-default 'big-cursor-position #f)
(define-pref-default 'highlight-cursor-when-recording #t)

;; The gain a new gain dialog starts from, in dB.
(define-pref-default 'default-gain 0.0)

;; The overview strip's height in pixels, and the level meter's width per
;; channel; both follow what the user last dragged them to.
(define-pref-default 'overview-height 60)
(define (overview-height)
  (clamp-integer (get-pref 'overview-height) 0 2000 60))
(define (set-overview-height height)
  (when (real? height)
    (set-pref 'overview-height (clamp-integer height 0 2000 60))))

(define-pref-default 'meter-channel-width 8.0)
(define (meter-channel-width)
  (clamp-real (get-pref 'meter-channel-width) 0.0 200.0 8.0))
(define (set-meter-channel-width width)
  (when (real? width)
    (set-pref 'meter-channel-width (clamp-real width 0.0 200.0 8.0))))

;; Within [low, high]; anything but a finite real number gives `fallback`.
(define (clamp-real value low high fallback)
  (if (and (real? value) (finite? value))
      (exact->inexact (max low (min high value)))
      fallback))

(define (clamp-integer value low high fallback)
  (if (and (real? value) (finite? value))
      (inexact->exact (round (max low (min high value))))
      fallback))

;; A new, empty document.
(define-pref-default 'new-document-channels 2)
(define-pref-default 'new-document-rate 44100.0)
(define-pref-default 'new-document-depth 16)
(define-setting new-document-float #f)
(define (new-document-channels) (clamp-integer (get-pref 'new-document-channels) 1 32 2))
(define (new-document-rate) (clamp-real (get-pref 'new-document-rate) 1000.0 768000.0 44100.0))
(define (new-document-depth)
  (let ((depth (get-pref 'new-document-depth)))
    (if (memv depth '(8 16 24 32)) depth 16)))

;; How much of a sound shows when it opens, in seconds; 0 shows all of it.
(define-pref-default 'seconds-to-show-on-open 0.0)
(define (seconds-to-show-on-open)
  (clamp-real (get-pref 'seconds-to-show-on-open) 0.0 1e9 0.0))

;; The model, voice-activity detection and language of recognition while
;; recording, or #f when none is chosen.
(define-pref-default 'real-time-speech-model "")
(define-pref-default 'real-time-speech-vad #t)
(define-pref-default 'real-time-speech-language "en")
(define (locale-for-real-time-speech-recognition)
  (let ((model (get-pref 'real-time-speech-model))
        (language (get-pref 'real-time-speech-language)))
    (and (string? model)
         (not (string-null? model))
         (list model
               (and (get-pref 'real-time-speech-vad) #t)
               (if (string? language) language "en")))))

;; The file a drag out of the waveform carries, as an export description;
;; #f makes no file.
(define-pref-default 'drag-export-format '(wave (bit-depth . 16)))
(define (drag-export-format channels)
  (get-pref 'drag-export-format))

;; Drawing: "opengl", or "gdi" for plain bitmaps.
(define-pref-default 'preferred-renderer "opengl")
(define (preferred-renderer)
  (let ((renderer (get-pref 'preferred-renderer)))
    (if (string? renderer) renderer "opengl")))

;; A document window's size and place on screen; a place of (0, 0) lets the
;; window system choose.
(define-pref-default 'doc-window-width 960)
(define-pref-default 'doc-window-height 600)
(define-pref-default 'doc-window-posx 0)
(define-pref-default 'doc-window-posy 0)
(define-pref-default 'doc-window-maximized #f)
(define (doc-window-width) (clamp-integer (get-pref 'doc-window-width) 200 20000 960))
(define (doc-window-height) (clamp-integer (get-pref 'doc-window-height) 150 20000 600))
(define (doc-window-posx) (clamp-integer (get-pref 'doc-window-posx) -20000 20000 0))
(define (doc-window-posy) (clamp-integer (get-pref 'doc-window-posy) -20000 20000 0))
(define (doc-window-maximized) (and (get-pref 'doc-window-maximized) #t))
;; Called whenever a document window is activated, deactivated or asked to
;; close: its place and size become the next window's (a maximised window
;; keeps the size it had before). The window's frame is in device-independent
;; pixels, as the settings are.
(define (remember-document-window-frame number)
  (let ((window (document-window number)))
    (when (and (not (window-is-null-window window)) (window-is-visible window))
      (let ((maximized (window-is-maximized window))
            (frame (window-frame window))
            (whole (lambda (x) (inexact->exact (round x)))))
        (set-pref 'doc-window-maximized maximized)
        (when (and (not maximized) (> (rect-width frame) 0) (> (rect-height frame) 0))
          (set-pref 'doc-window-posx (whole (rect-x frame)))
          (set-pref 'doc-window-posy (whole (rect-y frame)))
          (set-pref 'doc-window-width (whole (rect-width frame)))
          (set-pref 'doc-window-height (whole (rect-height frame))))))))

;; Other windows' frames, under the keys the windows give: an association list
;; from key to (x y width height).
(define-pref-default 'window-frames '())
(define (get-default-window-frame key)
  (let ((entry (and (string? key) (assoc key (window-frames-pref)))))
    (and entry (cdr entry))))
(define (set-default-window-frame key x y width height)
  (when (and (string? key) (and-map exact-integer? (list x y width height)))
    (set-pref 'window-frames
              (cons (list key x y width height)
                    (filter (lambda (entry) (not (equal? (car entry) key))) (window-frames-pref))))))
(define (window-frames-pref)
  (let ((frames (get-pref 'window-frames)))
    (if (list? frames)
        (filter (lambda (entry)
                  (and (pair? entry) (string? (car entry)) (list? (cdr entry)) (= 4 (length (cdr entry)))
                       (and-map exact-integer? (cdr entry))))
                frames)
        '())))

;; Settings of the rulers, the gestures, the player, MP3 exports and
;; recording that the program holds only for the run: kept here and handed
;; to it at launch, to every new window, and whenever the View menu or the
;; preferences dialog changes one.
(define time-format-choices
  '((time . "Time") (sample . "Samples") (smpte-24 . "SMPTE 24 fps") (smpte-25 . "SMPTE 25 fps")
    (smpte-30 . "SMPTE 30 fps") (smpte-2997 . "SMPTE 29.97 fps") (smpte-2398 . "SMPTE 23.976 fps")))
(define-pref-default 'time-format 'time)
(define-pref-default 'ruler-font-size 13)
;; A selection or a click then takes every channel.
(define-pref-default 'lock-channels-together #f)
(define-pref-default 'player-preserve-pitch #t)
(define-pref-default 'omit-xing-header #f)
;; Playback always opens the device at the sound's rate on this system; the
;; choice is kept for the scripts that read it.
(define-pref-default 'match-sample-rate #t)
;; Seconds of a growing recording kept in view; 0 widens the view to all of it.
(define-pref-default 'recording-visible 0.0)

(define (chosen-time-format)
  (let ((format (get-pref 'time-format)))
    (if (assq format time-format-choices) format 'time)))

(define (apply-document-settings number)
  (when (defined? 'set-player-preserve-pitch)
    (set-player-preserve-pitch number (and (get-pref 'player-preserve-pitch) #t))))

;; A value the program cannot take (a file edited by hand) is logged and
;; left out: it must not stop the launch.
(define (apply-program-settings)
  (catch #t
    (lambda ()
      (when (defined? 'set-time-format)
        (set-time-format (chosen-time-format)))
      (when (defined? 'set-ruler-font-size)
        (set-ruler-font-size (clamp-integer (get-pref 'ruler-font-size) 6 48 13)))
      (when (defined? 'lock-channels-together)
        (lock-channels-together (and (get-pref 'lock-channels-together) #t)))
      (when (defined? 'set-omit-xing-header)
        (set-omit-xing-header (and (get-pref 'omit-xing-header) #t)))
      (when (defined? 'set-match-sample-rate)
        (set-match-sample-rate (and (get-pref 'match-sample-rate) #t)))
      (when (defined? 'set-recording-visible)
        (set-recording-visible (clamp-real (get-pref 'recording-visible) 0.0 86400.0 0.0)))
      (when (defined? 'documents)
        (for-each apply-document-settings (documents))))
    (lambda (key . args)
      (log-script-warning "the display and playback settings were left as they were: ~a" (error-text key args)))))

;; A change from a menu: handed to the program and written at once.
(define (change-program-setting key value)
  (set-pref key value)
  (apply-program-settings)
  (when (defined? 'save-preferences-now)
    (save-preferences-now)))
