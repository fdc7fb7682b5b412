;;; The preferences dialog. Every preference the program reads has a procedure
;;; of its name; only those that exist in this build are shown.

(define preference-fields
  '((play-from-beginning-when-at-end "Play from the beginning when at the end" boolean #t)
    (preserve-playhead-on-selection-change "Keep the playhead when the selection changes" boolean #f)
    (detect-glitches "Detect recording glitches" boolean #f)
    (load-audio-units-out-of-process "Run plug-ins in a separate process" boolean #f)
    (should-open-last-document "Reopen the last document at launch" boolean #f)
    (should-open-untitled-document "Open an empty document at launch" boolean #t)
    (zoom-centered-on-mouse "Zoom around the mouse pointer" boolean #t)
    (preferred-buffer-size "Audio buffer" choice 512 (64 128 256 512 1024 2048 4096))
    (seconds-to-show-on-open "Seconds shown when a file opens" number 0.0 0.0 36000.0 "s")))

(define (shown-preference-fields)
  (filter (lambda (field) (defined? (field-key field))) preference-fields))

(define (preferences->values fields)
  (fields-settings->values fields (map (lambda (f) (cons (field-key f) (get-pref (field-key f)))) fields)))

;; Writes the dialog's values; a preference whose value did not change is
;; not set, so that it keeps following its default.
(define (store-preference-values fields values)
  (for-each (lambda (field)
              (let* ((d (dialog-field field))
                     (value (settings-value field (field-value d (assq-ref values (field-key field))))))
                (unless (equal? value (get-pref (field-key field)))
                  (set-pref (field-key field) value))))
            fields))

(define (show-preferences-dialog)
  (let* ((fields (shown-preference-fields))
         (values (run-settings-dialog "Preferences" (map dialog-field fields) (preferences->values fields))))
    (when values
      (store-preference-values fields values))
    (and values #t)))
