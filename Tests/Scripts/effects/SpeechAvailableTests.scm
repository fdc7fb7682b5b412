;;; The speech entries with the tests' stand-in recognisers: the settings a
;;; transcription offers follow the model, and inserted speech lengthens the
;;; sound by what espeak-ng says.

(load (string-append (dirname (current-filename)) "/support/files.scm"))

(setenv "PELTRANE_WHISPER_LIBRARY" (test-whisper-stand-in))
(setenv "PELTRANE_SHERPA_LIBRARY" (test-sherpa-stand-in))
(setenv "XDG_DATA_HOME" scratch)

(test-begin "speech available")

(for-each (lambda (purpose) (test-equal (symbol->string purpose) #f (speech-recognition-unavailable purpose)))
          '(offline realtime any))

;; (model expected-field-keys default-language)
(for-each
 (lambda (c)
   (let ((fields (transcription-fields (car c))))
     (test-equal (car c) (cadr c) (map field-key fields))
     (when (caddr c)
       (test-equal (car c) (caddr c) (field-default (last fields))))))
 '(("whisper-small" (vad language) auto)
   ("whisper-medium.en" (vad language) en)
   ("nobody-model" () #f)))

(test-assert "models listed from the available engines" (pair? (available-speech-models)))
(test-equal "nothing installed in a new data folder" '() (installed-speech-models (lambda (m) #t)))

(test-group "inserted speech"
  (if (not (has-speech-synthesis))
      (test-skip 1)
      (let* ((node (loaded (stereo-tone "tone.wav" "0.5")))
             (fields (insert-speech-fields))
             (values (fields-values fields '((text . "Hello there") (rate . 500))))
             (spoken (speech-insert-node node 1000 values)))
        (test-equal "the rate is held to the synthesiser's range" 220.0 (assq-ref values 'rate))
        (test-process-node spoken)
        (test-assert "longer by the speech" (> (sound-effect-frame-count spoken 0) (+ 22050 4410)))
        (test-equal "channels kept" 2 (sound-effect-channel-count spoken)))))

(remove-scratch)
(test-end "speech available")
