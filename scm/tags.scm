;;; A document's tags (title, artist, album, track, year, genre, comment and
;;; artwork): the dialog that edits them as one undoable step, and the
;;; properties the toolbar's info button shows. The tags travel with the
;;; document's sound, so Save and Export write what was edited here.

(use-modules (srfi srfi-1))

;; The tags' rows in the dialog's order: (key label). Track and track count
;; are numbers, the others texts.
(define tag-editor-rows
  '((title "Title") (artist "Artist") (album "Album") (track "Track")
    (track-count "Track count") (year "Year") (genre "Genre") (comments "Comment")))

(define (tag-number-key? key) (memq key '(track track-count)))

(define (tag-value tags key)
  (let ((entry (assq key tags)))
    (cond (entry (cdr entry))
          ((tag-number-key? key) 0)
          (else ""))))

;; What a field shows: 0 (no track) shows as nothing.
(define (tag-field-text tags key)
  (let ((value (tag-value tags key)))
    (cond ((not (number? value)) value)
          ((zero? value) "")
          (else (number->string value)))))

;; A track field's text as a number: nothing is 0, and text that is not
;; decimal digits making a number from 0 to 2^31-1 keeps the old value rather
;; than being guessed at.
(define (tag-number-from-text text old)
  (let* ((trimmed (string-trim-both text))
         (number (and (not (string-null? trimmed))
                      (string-every (char-set-intersection char-set:digit char-set:ascii) trimmed)
                      (string->number trimmed 10))))
    (cond ((string-null? trimmed) 0)
          ((and number (exact? number) (integer? number) (<= 0 number 2147483647)) number)
          (else old))))

;; The edited tags as the list sound-effect-update-metadata takes: every text
;; and number (an unchanged one changes nothing), and the artwork only when
;; the user chose or removed a picture.
(define (edited-tags tags fields artwork)
  (append
   (map (lambda (row field)
          (let ((key (car row)) (text (view-get-value field)))
            (cons key (if (tag-number-key? key)
                          (tag-number-from-text text (tag-value tags key))
                          text))))
        tag-editor-rows fields)
   (if artwork (list (cons 'artwork artwork)) '())))

;; The node with the edited tags, or the node itself when the user changed
;; nothing (or cancelled).
(define (run-tag-editor title node)
  (let* ((tags (sound-effect-get-metadata node))
         (label-width 110) (field-width 280) (row-height 34) (top 16)
         (well-size 160)
         (well-x (+ 20 label-width 5 field-width 20))
         (width (+ well-x well-size 20))
         (bottom (+ top (* row-height (length tag-editor-rows)) 10))
         (height (+ bottom 46))
         (w (create-window title #f #f #t #f #f (lambda (message . rest) #t) #f))
         (content (window-content-view w))
         (rows (map (lambda (row y)
                      (list (add-label content (string-append (cadr row) ":")
                                       (make-rect 20 (+ y 4) label-width 22) #f)
                            (add-text content (tag-field-text tags (car row)) 'string
                                      (make-rect (+ 20 label-width 5) y field-width 28))))
                    tag-editor-rows (iota (length tag-editor-rows) top row-height)))
         (artwork-label (add-label content "Artwork (click or drop):" (make-rect well-x (+ top 4) well-size 22) #f))
         ;; A frame, so that the well shows where it is while it is empty.
         (frame (add-box content "" (make-rect (- well-x 2) (+ top 28) (+ well-size 4) (+ well-size 4))))
         (well (add-image-well-view content (make-rect well-x (+ top 30) well-size well-size)))
         (remove (add-button content "Remove Artwork" (make-rect well-x (+ top 40 well-size) well-size 30)))
         (cancel (add-button content "Cancel" (make-rect (- width 240) bottom 100 30)))
         (ok (add-button content "OK" (make-rect (- width 120) bottom 100 30)))
         ;; #f while the picture is the one the tags hold.
         (artwork #f)
         (result node)
         (done #f))
    (let ((current (assq 'artwork tags)))
      (when current (view-set-value well (cdr current))))
    (window-set-content-size w (make-size width height))
    (for-each (lambda (row y)
                (size-view (car row) height 20 (+ y 4) label-width 22)
                (size-view (cadr row) height (+ 20 label-width 5) y field-width 28))
              rows (iota (length rows) top row-height))
    (size-view artwork-label height well-x (+ top 4) well-size 22)
    (size-view frame height (- well-x 2) (+ top 28) (+ well-size 4) (+ well-size 4))
    (size-view well height well-x (+ top 30) well-size well-size)
    (size-view remove height well-x (+ top 40 well-size) well-size 30)
    (size-view cancel height (- width 240) bottom 100 30)
    (size-view ok height (- width 120) bottom 100 30)
    (let ((finish (lambda (accept?)
                    ;; Return may reach both the field and the OK button.
                    (unless done
                      (set! done #t)
                      (when accept?
                        (set! result (sound-effect-update-metadata
                                      node (edited-tags tags (map cadr rows) artwork))))
                      (window-end-modal w)))))
      (view-set-key-equivalent ok "Return")
      (view-set-key-equivalent cancel "Escape")
      (view-set-focus (cadar rows))
      (run-modal-with-actions
       w (list (cons ok (lambda () (finish #t)))
               (cons cancel (lambda () (finish #f)))
               (cons well (lambda () (set! artwork (view-get-value well))))
               (cons remove (lambda ()
                              (set! artwork (new-image))
                              (view-set-value well artwork)))))
      (unless done (window-close-win w))
      result)))

;; File › Edit Tags: the tags changed in the dialog become one undoable step
;; that marks the document modified.
(define (edit-document-tags number)
  (let* ((number (edited-document number))
         (node (current-effect number))
         (edited (run-tag-editor "Edit Tags" node)))
    (unless (sound-effect-same-effect node edited)
      (apply-edit number "Edit Tags" edited))))

;; ---------------------------------------------------------------- properties

(define (document-format-name number)
  (let ((path (document-file number)))
    (if (and (string? path) (string-index path #\.))
        (string-upcase (substring path (+ 1 (string-rindex path #\.))))
        "not saved yet")))

;; The codecs that keep no samples of a size of their own: their decoders
;; give 0, or the 16 bits they would be written back with, and either read
;; as the file's depth ("0-bit") where the file has none.
(define lossy-codecs '(aac aac-he opus vorbis mp2 mp3 qdesign2 qualcomm))

;; The bits per sample the file that node was read from holds, or #f where
;; it holds none (a lossy file).
(define (shown-sample-size node)
  (let ((bits (sound-effect-original-sample-size node)))
    (and (integer? bits) (> bits 0)
         (not (memq (sound-effect-original-codec node) lossy-codecs))
         bits)))

;; The file's properties as lines of text: where it is, its format, rate,
;; channels and duration, and each tag that is set.
(define (document-properties-text number)
  (let* ((node (current-effect number))
         (rate (sound-effect-frame-rate node))
         (channels (sound-effect-channel-count node))
         (tags (sound-effect-get-metadata node))
         (path (document-file number))
         (bits (shown-sample-size node))
         (lines
          (append
           (list (string-append "File: " (if (string? path) path "(not saved yet)"))
                 (let ((codec (sound-effect-original-codec node)))
                   (format #f "Format: ~a~a~a" (document-format-name number)
                           (if (eq? codec 'none) "" (format #f ", ~a" codec))
                           (if bits (format #f ", ~a-bit" bits) "")))
                 (format #f "Sample rate: ~a Hz" (inexact->exact (round rate)))
                 (format #f "Channels: ~a" channels)
                 (string-append "Duration: " (frames->time-text (sound-effect-max-frame-count node) rate)))
           (filter-map (lambda (row)
                         (let ((text (tag-field-text tags (car row))))
                           (and (not (string-null? text))
                                (string-append (cadr row) ": " text))))
                       tag-editor-rows)
           (if (assq 'artwork tags) '("Artwork: a picture") '()))))
    (string-join lines "\n")))

;; The toolbar's info button: the properties, with the way into the editor.
(define (show-document-properties number)
  (let ((number (edited-document number)))
    (show-alert (document-window number) '("OK" "Edit Tags...")
                (list (lambda () #f) (lambda () (edit-document-tags number)))
                (string-append "Properties of " (document-name number))
                (document-properties-text number)
                'info)))
