;;; Movies: a document opened from a movie shows its picture in a video
;;; window that follows the cursor, can be exported as a movie with the
;;; edited sound, and chooses whether the picture follows the sound's edits.

(use-modules (srfi srfi-1))

;; The movie containers the program opens and writes: (format name,
;; extension, file type, audio codec). The format names are those of the
;; format table, so that Save and the panels know them too.
(define movie-types
  '(("MP4 Movie" "mp4" mp4-video aac)
    ("QuickTime Movie" "mov" mov aac)
    ("M4V Movie" "m4v" m4v aac)
    ("Matroska Movie" "mkv" mkv aac)
    ("WebM Movie" "webm" webm opus)))

(define (movie-type-name type) (car type))
(define (movie-type-extension type) (cadr type))

;; The rows the format table lists for movies, (name . extension).
(define (movie-format-rows)
  (map (lambda (type) (cons (movie-type-name type) (movie-type-extension type))) movie-types))

;; The export settings a movie type is written with: the picture as the
;; source has it, the sound in the container's usual codec.
(define (movie-format-settings name)
  (let ((type (assoc name movie-types)))
    (and type `(,(caddr type) (codec . ,(cadddr type))))))

(define (movie-document? number)
  (and (> number 0) (has-video-linked number)))

;; ---------------------------------------------------------------- window

;; Shows the document's movie, unless its window is open already. A movie
;; whose picture cannot be read is said so; the sound stays open.
(define (show-document-video number)
  (let ((path (and (movie-document? number) (original-movie-path number))))
    (when (and path (not (is-video-file-open number)))
      (catch #t
        (lambda () (open-video-file number path))
        (lambda (key . args)
          (notify-user number "The video couldn't be shown" (error-text key args)))))))

;; A document opened from a movie shows its picture once its window stands.
(define (show-video-when-loaded number)
  (when (movie-document? number)
    (delayed-call (lambda () (when (document-exists? number) (show-document-video number))))))

(set! window-did-load-hooks (cons show-video-when-loaded window-did-load-hooks))

;; The picture follows the edits of the sound (or shows the movie's own time
;; at the cursor); the choice also decides how the movie is exported. The
;; switch lives in the video window's tool, so the window opens to show it.
(define (toggle-video-follows-edits number)
  (when (movie-document? number)
    (show-document-video number)
    (video-set-transcode number (not (video-transcode number)))))

;; ---------------------------------------------------------------- export

;; The path with the type's extension, added when it has another.
(define (with-movie-extension path type)
  (let ((extension (string-append "." (movie-type-extension type))))
    (if (string-suffix-ci? extension path) path (string-append path extension))))

(define (movie-stem path)
  (let* ((name (basename path))
         (dot (string-rindex name #\.)))
    (if (and dot (> dot 0)) (substring name 0 dot) name)))

;; The type of the document's movie, MP4 when its extension names none.
(define (source-movie-type-index path)
  (or (list-index (lambda (type) (string-suffix-ci? (string-append "." (movie-type-extension type)) path))
                  movie-types)
      0))

;; File › Export Movie...: the movie's picture with the document's sound, in
;; a container the user picks. The saving task writes beside the destination
;; and moves the file into place when it is whole.
(define (export-movie number)
  (when (movie-document? number)
    (let* ((source (original-movie-path number))
           (index (source-movie-type-index source))
           (types (map (lambda (type) (cons (movie-type-name type) (movie-type-extension type))) movie-types)))
      (with-panel-title
       "Export Movie"
       (lambda ()
         (run-save-panel-ext-win
          (document-window number) (dirname source)
          (string-append (movie-stem source) " edited." (movie-type-extension (list-ref movie-types index)))
          types index
          (lambda (answer)
            (when (pair? answer)
              (let* ((chosen (car answer))
                     (type (list-ref movie-types (max 0 (min (cdr answer) (- (length movie-types) 1)))))
                     (path (with-movie-extension chosen type)))
                (start-movie-export number path (movie-type-name type)))))))))))

(define (start-movie-export number path name)
  (catch #t
    (lambda ()
      (hashv-set! saving-tasks number
                  (start-saving-task number (current-effect number) path
                                     (lambda (outcome) (saving-task-report number path #t outcome))
                                     (movie-format-settings name))))
    (lambda (key . args)
      (notify-user number "The movie couldn't be exported" (error-text key args)))))

;; ---------------------------------------------------------------- menus

(define (movie-file-menu-items)
  (list (document-item "Export Movie..." #f export-movie movie-document?)))

(define (movie-view-menu-items)
  `((separator)
    ,(document-item "Show Video" #f show-document-video movie-document?)
    (item #:name "Video Edits Follow Audio Edits"
          #:fun ,(lambda ()
                   (when (has-current-document?)
                     (toggle-video-follows-edits current-document-number)))
          #:val ,(lambda ()
                   (let ((number current-document-number))
                     (cond ((not (and (has-current-document?) (movie-document? number))) '(disabled))
                           ((video-transcode number) '(checked))
                           (else '())))))))
