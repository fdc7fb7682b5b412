;;; The preferences dialog's values: only preferences the program reads (a
;;; procedure of their name or a default kept for them) are shown, what the
;;; dialog gives back is stored with set-pref, and a value left as it was is
;;; not stored, so it keeps following its default. Choices shown by their
;;; labels store their values; a channel list that names no channel of the
;;; device stores nothing.

(use-modules (srfi srfi-1))

(test-begin "preferences dialog")

(test-assert "shown exactly when the program reads it"
  (every (lambda (field) (eq? (or (defined? (field-key field)) (known-pref? (field-key field)))
                              (and (memq field (shown-preference-fields)) #t)))
         preference-fields))
(test-assert "the launch settings are shown"
  (memq 'should-open-untitled-document (map field-key (shown-preference-fields))))

(reset-prefs)
(let* ((fields (shown-preference-fields))
       (shown (preferences->values fields)))
  (test-equal "the dialog starts from the current values" (get-pref 'should-open-untitled-document)
    (assq-ref shown 'should-open-untitled-document))
  (store-preference-values fields shown)
  (test-equal "nothing changed, nothing stored" '() (prefs->alist))
  ;; (key value-from-the-dialog stored-value)
  (for-each
   (lambda (c)
     (when (memq (car c) (map field-key fields))
       (store-preference-values fields (cons (cons (car c) (cadr c)) shown))
       (test-equal (symbol->string (car c)) (caddr c) (get-pref (car c)))))
   '((should-open-untitled-document #f #f)
     (preferred-buffer-size #{1024}# 1024)
     (preferred-buffer-size #{999}# 512)
     (multi-file-behavior #{Merge their channels into one document}# merge)
     (multi-file-behavior #{no such choice}# individual)
     (new-document-rate #{48000 Hz}# 48000.0)
     (scrubbing-mode #{Follow the pointer like tape}# tape)
     (loudness-window #{3 s (short term)}# 3.0)))
  ;; (text channels-or-message)
  (for-each
   (lambda (c) (test-equal (car c) (cadr c) (text->channels (car c) 4)))
   '(("" ())
     ("1 2" (0 1))
     ("3, 1" (2 0))
     ("0" "\"0\" is not a channel number (1, 2, ...).")
     ("1 x" "\"x\" is not a channel number (1, 2, ...).")
     ("5" "The device has 4 channels; there is no channel 5.")))
  (reset-prefs)
  (test-assert "a bad channel list is refused"
    (not (store-preference-values fields (cons '(output-device-channels . "1 x") shown))))
  (test-equal "and nothing is stored" '() (prefs->alist)))
(reset-prefs)

(test-end "preferences dialog")
