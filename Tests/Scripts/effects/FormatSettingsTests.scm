;;; The export settings: what the dialog shows for given settings comes back
;;; unchanged, bad values fall back to the defaults, other keys survive, and
;;; files written with the settings have what soxi reports.

(load (string-append (dirname (current-filename)) "/support/files.scm"))

(test-begin "format settings")

(test-group "round trip for every file type of the table"
  (for-each
   (lambda (entry)
     (let* ((type (car entry))
            (defaults (map (lambda (f) (cons (field-key f) (field-default f))) (cdr entry)))
            (values (format-settings->values type defaults)))
       (test-equal (symbol->string type) defaults
         (values->format-settings type values '()))
       (test-equal (string-append (symbol->string type) ": other keys kept")
         (append defaults '((codec . mp3) (unknown-key . 7)))
         (values->format-settings type values '((codec . mp3) (unknown-key . 7))))))
   format-settings-table))

;; (format given-settings expected-after-the-dialog): values the dialog
;; cannot show become the defaults.
(define cases
  '((wave ((bit-depth . 24) (floating-point . #f)) ((bit-depth . 24) (floating-point . #f)))
    (wave ((bit-depth . 20)) ((bit-depth . 16) (floating-point . #f)))
    (flac ((compression-level . 99) (bit-depth . 24)) ((bit-depth . 24) (compression-level . 8) (keep-foreign-metadata . #t)))
    (mp3 ((bitrate . "loud") (vbr . #t)) ((bitrate . 192) (vbr . #t) (vbr-quality . 2) (quality . 2) (joint-stereo . #t)))
    (ogg ((vbr-quality . -3)) ((vbr-quality . 0)))))

(for-each
 (lambda (c)
   (test-equal (format #f "~s" c) (caddr c)
     (values->format-settings (car c) (format-settings->values (car c) (cadr c)) '())))
 cases)

(test-equal "a type with nothing to choose opens no dialog" #f (edit-format-settings 'vox '()))

;; (description what-the-writer-gets): Ogg Vorbis goes at the dialog's
;; quality unless a bit rate alone was asked for.
(for-each
 (lambda (c)
   (test-equal (format #f "writer settings of ~s" (car c)) (cadr c) (writer-format-settings (car c))))
 '(((ogg (vbr-quality . 3)) (ogg (vbr . #t) (vbr-quality . 3)))
   ((ogg (codec . vorbis) (quality . 7)) (ogg (codec . vorbis) (vbr . #t) (vbr-quality . 7)))
   ((ogg) (ogg (vbr . #t) (vbr-quality . 5)))
   ((ogg (bitrate . 96)) (ogg (bitrate . 96) (vbr . #f) (vbr-quality . 5)))
   ((ogg (bitrate . 96) (vbr-quality . 2)) (ogg (bitrate . 96) (vbr . #t) (vbr-quality . 2)))
   ((ogg (vbr . #f) (bitrate . 64)) (ogg (bitrate . 64) (vbr . #f) (vbr-quality . 5)))
   ((mp3 (bitrate . 192)) (mp3 (bitrate . 192)))))

(define node (loaded (stereo-tone "tone.wav" "0.2")))

;; (type extension settings-the-dialog-gave soxi-bits)
(for-each
 (lambda (c)
   (let* ((type (car c))
          (settings (values->format-settings type (format-settings->values type (caddr c)) '()))
          (path (exported node (string-append "out." (cadr c)) (cons type settings))))
     (test-equal (format #f "~s" c) (cadddr c) (tool-text "soxi" "-b" path))))
 '((wave "wav" ((bit-depth . 24)) "24")
   (wave "wav" ((bit-depth . 8)) "8")
   (flac "flac" ((bit-depth . 24) (compression-level . 8)) "24")
   (aiff "aif" ((bit-depth . 16)) "16")))

(remove-scratch)
(test-end "format settings")
