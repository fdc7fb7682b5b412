;;; The plug-ins under Effects › Plug-ins. The program finds plug-in files in
;;; the plug-in folders, but what a file holds (the effect classes of a VST3
;;; module, the members of a VST2 shell, the one effect of a plain VST2
;;; library) is only known by loading it. That is done in a child run of the
;;; program (a probe), a few at a time, so that a plug-in that crashes or hangs
;;; while loading takes nothing else down. What the probes found is kept in
;;; the per-user cache folder, and the next start probes only the files that
;;; are new or changed since.

(use-modules ((ice-9 threads) #:select (current-processor-count)))

;; Probes running at once: each is a process of its own loading one plug-in,
;; mostly busy starting up, so one a processor.
(define plugin-probes-at-once (max 2 (min 8 (current-processor-count))))

;; What the probes found: plug-in file path -> (stamp . offers), an offer
;; being ((kind . vst2|vst3) (vendor . text) (name . text) (id . text)).
(define %plugin-scan (make-hash-table))
(define %plugin-scan-started #f)
;; A rescan starts a new generation: answers of older probes are dropped.
(define %plugin-scan-generation 0)
(define %plugin-probe-queue '())
(define %plugin-probes-running 0)
(define %plugin-probes-ended 0)

(define plugin-scan-format 1)

;; $XDG_CACHE_HOME/peltrane/plugin-scan.scm, else ~/.cache/peltrane/….
(define (plugin-scan-file)
  (let* ((cache (getenv "XDG_CACHE_HOME"))
         (base (if (and cache (string-prefix? "/" cache))
                   cache
                   (string-append (or (getenv "HOME") (passwd:dir (getpwuid (getuid)))) "/.cache"))))
    (string-append base "/peltrane/plugin-scan.scm")))

(define (plugin-log-warning text . args)
  (let ((message (apply format #f text args)))
    (if (defined? 'log-message)
        (log-message message "scm/plugins.scm" 0 #:warning)
        (begin (display message (current-error-port)) (newline (current-error-port))))))

;; What tells that a plug-in file changed: size and modification time of the
;; library itself (inside a VST3 bundle, the bundle folder does not change
;; when its library is replaced). #f when the file is gone.
(define (plugin-file-stamp path)
  (let* ((name (basename path))
         (stem (if (string-suffix-ci? ".vst3" name) (string-drop-right name 5) name))
         (file (find file-exists?
                     (list (string-append path "/Contents/x86_64-linux/" stem ".so")
                           (string-append path "/Contents/aarch64-linux/" stem ".so")
                           path)))
         (st (and file (false-if-exception (stat file)))))
    (and st (list (stat:size st) (stat:mtime st) (stat:mtimensec st)))))

(define (plugin-offer? offer)
  (and (list? offer)
       (memq (assq-ref offer 'kind) '(vst2 vst3))
       (every (lambda (key) (string? (assq-ref offer key))) '(vendor name id))))

;; Reads the kept scan; a missing file is no scan yet, and a damaged one is
;; logged and probed again in full.
(define (load-plugin-scan)
  (let ((path (plugin-scan-file)))
    (when (file-exists? path)
      (catch #t
        (lambda ()
          (let ((data (call-with-input-file path read #:encoding "UTF-8")))
            (if (and (list? data) (= (length data) 3) (eq? (car data) 'plugin-scan)
                     (eqv? (cadr data) plugin-scan-format) (list? (caddr data)))
                (for-each (lambda (item)
                            (when (and (list? item) (= (length item) 3) (string? (car item))
                                       (list? (caddr item)) (every plugin-offer? (caddr item)))
                              (hash-set! %plugin-scan (car item) (cons (cadr item) (caddr item)))))
                          (caddr data))
                (plugin-log-warning "The plug-in scan ~a is not one this program wrote; every plug-in is probed again."
                                    path))))
        (lambda (key . args)
          (plugin-log-warning "The plug-in scan ~a can't be read (~a); every plug-in is probed again."
                              path (error-text key args)))))))

;; Written whole beside the old one and moved over it.
(define (save-plugin-scan)
  (let ((path (plugin-scan-file)))
    (catch #t
      (lambda ()
        (make-folders (dirname path))
        (publish-text path
                      (call-with-output-string
                       (lambda (port)
                         (write (list 'plugin-scan plugin-scan-format
                                      (sort (hash-map->list (lambda (file known) (list file (car known) (cdr known)))
                                                            %plugin-scan)
                                            (lambda (a b) (string<? (car a) (car b)))))
                                port)
                         (newline port)))))
      (lambda (key . args)
        (plugin-log-warning "The plug-in scan couldn't be kept in ~a: ~a" path (error-text key args))))))

(define (plugin-components)
  (or (false-if-exception (map get-effect-component (iota (count-effect-components)))) '()))

(define (plugin-scan-fresh? component)
  (let* ((path (audio-unit-component-vst-path component))
         (known (hash-ref %plugin-scan path)))
    (and known (equal? (car known) (plugin-file-stamp path)))))

;; The files changed last come first: a plug-in just installed is the one
;; the user is looking for, and a first scan may take minutes.
(define (newest-first components)
  (map cdr (sort (map (lambda (c)
                        (let ((stamp (plugin-file-stamp (audio-unit-component-vst-path c))))
                          (cons (if stamp (+ (cadr stamp) (/ (caddr stamp) 1e9)) 0) c)))
                      components)
                 (lambda (a b) (> (car a) (car b))))))

;; The first look at the plug-ins in this run: the kept scan, and probes for
;; the files it does not know as they are now. Files no longer found are
;; forgotten.
(define (ensure-plugin-scan)
  (when (and (not %plugin-scan-started) (defined? 'scan-vst-effects))
    (set! %plugin-scan-started #t)
    (load-plugin-scan)
    (let* ((components (plugin-components))
           (paths (map audio-unit-component-vst-path components))
           (gone (filter (lambda (path) (not (member path paths)))
                         (hash-map->list (lambda (path known) path) %plugin-scan))))
      (for-each (lambda (path) (hash-remove! %plugin-scan path)) gone)
      (set! %plugin-probe-queue (newest-first (remove plugin-scan-fresh? components)))
      (if (null? %plugin-probe-queue)
          (when (pair? gone) (save-plugin-scan))
          (pump-plugin-probes)))))

(define (rescan-plugins)
  (set! %plugin-scan-generation (+ 1 %plugin-scan-generation))
  (set! %plugin-probes-running 0)
  (set! %plugin-probes-ended 0)
  (set! %plugin-probe-queue '())
  (hash-clear! %plugin-scan)
  (false-if-exception (refresh-component-list))
  (set! %plugin-scan-started #f)
  (ensure-plugin-scan))

(define (pump-plugin-probes)
  (when (and (pair? %plugin-probe-queue) (< %plugin-probes-running plugin-probes-at-once))
    (let ((component (car %plugin-probe-queue)))
      (set! %plugin-probe-queue (cdr %plugin-probe-queue))
      (set! %plugin-probes-running (+ 1 %plugin-probes-running))
      (start-plugin-probe component)
      (pump-plugin-probes))))

;; A probe's answer comes on the main loop once the child has ended (at once
;; when it could not be started). A plug-in that gives no effect, fails to
;; load or has no code for this processor is kept with no offers: it is
;; probed again only once it changes, or on Rescan.
(define (start-plugin-probe component)
  (let* ((path (audio-unit-component-vst-path component))
         (kind (if (audio-unit-component-is-vst3 component) 'vst3 'vst2))
         (stamp (plugin-file-stamp path))
         (generation %plugin-scan-generation)
         (ended (lambda (records)
                  (when (= generation %plugin-scan-generation)
                    (plugin-probe-ended path stamp kind records)))))
    (catch #t
      (lambda ()
        (scan-vst-effects component
                          (lambda (status records)
                            (unless (eq? status 'ok)
                              (plugin-log-warning "The plug-in ~a is not offered: ~a" path status))
                            (ended (if (and (eq? status 'ok) (list? records)) records '())))))
      (lambda (key . args)
        (plugin-log-warning "The plug-in ~a couldn't be probed: ~a" path (error-text key args))
        (ended '())))))

(define (probe-record->offer kind record)
  (let ((text (lambda (key) (let ((v (assq-ref record key))) (if (string? v) v ""))))
        (id (assq-ref record 'id)))
    `((kind . ,kind) (vendor . ,(text 'vendor)) (name . ,(text 'name))
      (id . ,(cond ((integer? id) (number->string id)) ((string? id) id) (else ""))))))

(define (plugin-probe-ended path stamp kind records)
  (set! %plugin-probes-running (- %plugin-probes-running 1))
  (set! %plugin-probes-ended (+ 1 %plugin-probes-ended))
  (hash-set! %plugin-scan path
             (cons stamp (filter-map (lambda (record)
                                       (and (list? record) (probe-record->offer kind record)))
                                     records)))
  ;; Kept as the probes end, so that a plug-in that hangs its probe keeps
  ;; none of the others from being remembered.
  (when (or (null? %plugin-probe-queue) (zero? (modulo %plugin-probes-ended 16)))
    (save-plugin-scan))
  (pump-plugin-probes))

(define (plugin-scan-pending)
  (+ %plugin-probes-running (length %plugin-probe-queue)))

;; Every effect the probes found, as (group label component-thunk), in the
;; order of the component list. The group is the maker, or the kind for a
;; plug-in that names none.
(define (plugin-offers)
  (append-map
   (lambda (component)
     (let ((known (hash-ref %plugin-scan (audio-unit-component-vst-path component))))
       (if (not known)
           '()
           (map (lambda (offer)
                  (let ((vendor (assq-ref offer 'vendor))
                        (name (assq-ref offer 'name))
                        (kind (assq-ref offer 'kind)))
                    (list (if (string-null? vendor) (if (eq? kind 'vst3) "VST3" "VST") vendor)
                          (if (string-null? name) (audio-unit-component-au-name component) name)
                          kind
                          (audio-unit-component-vst-path component)
                          (lambda ()
                            (audio-unit-component-get-member-component
                             component (assq-ref offer 'id) vendor name)))))
                (cdr known)))))
   (plugin-components)))

;; Labels alike in one group get the kind after them (a plug-in shipped as
;; VST2 and VST3), or, when that does not tell them apart, the file's name.
(define (plugin-group-labels offers)
  (define (alike? label labels) (< 1 (count (lambda (other) (string-ci=? other label)) labels)))
  (let* ((plain (map cadr offers))
         (kinds (map (lambda (label o)
                       (if (alike? label plain)
                           (string-append label (if (eq? (caddr o) 'vst3) " (VST3)" " (VST2)"))
                           label))
                     plain offers)))
    (map (lambda (label kind-label o)
           (if (alike? kind-label kinds)
               (string-append label " (" (basename (cadddr o)) ")")
               kind-label))
         plain kinds offers)))

(define (plugin-group-entries offers)
  (sort (map (lambda (label offer)
               (let ((make-component (list-ref offer 4)))
                 (list label #f (lambda () (run-plugin (make-component))) has-document?)))
             (plugin-group-labels offers) offers)
        (lambda (a b) (string-ci<? (car a) (car b)))))

;; Effects › Plug-ins: one submenu per maker (or kind), sorted, each listing
;; its effects sorted by name; a line while probes are still running; Rescan.
(define (plugin-menu-entries)
  (ensure-plugin-scan)
  (let* ((offers (plugin-offers))
         (groups (sort (delete-duplicates (map car offers)) string-ci<?))
         (pending (plugin-scan-pending)))
    (append
     (map (lambda (group)
            (list group 'submenu
                  (plugin-group-entries (filter (lambda (o) (string=? (car o) group)) offers))))
          groups)
     (if (> pending 0)
         (list (list (format #f "Looking at plug-ins (~a left)…" pending) #f (lambda () #t) (lambda () #f)))
         '())
     (list 'separator
           (list "Rescan Plug-ins" #f
                 (lambda ()
                   (rescan-plugins)
                   (when (defined? 'refresh-menu-bars) (refresh-menu-bars)))
                 #f)))))

;; Starts the probes ahead of the menu's first opening.
(define (start-plugin-scan)
  (false-if-exception (ensure-plugin-scan)))

;; The plug-in's editor in a dialog with Apply and Cancel in a column beside
;; it, where no editor can cover them; Apply (or Return) renders the
;; selection, or the whole sound, through the plug-in as one edit.
(define (run-plugin component)
  (let ((doc (effects-document))
        (title (audio-unit-component-au-name component)))
    (catch #t
      (lambda ()
        (let ((unit (audio-unit-component-make-audio-unit component)))
          (when (run-plugin-dialog unit)
            (apply-effect-entry
             (make-effect-entry 'plugin (audio-unit-audio-unit-name unit) '(audio-unit-effect) 'region #t '()
                                (lambda (node values sel position) (audio-unit-effect node unit #t #f)))
             '() doc))))
      (lambda (key . args)
        (notify-user (edited-document doc) title
                     (string-append "The plug-in couldn't be used. " (error-text key args)))))))

;; #t when the user chose Apply.
(define (run-plugin-dialog unit)
  ;; Of a fixed size: a resizable window would stretch the editor's host
  ;; window over the buttons as it takes its size.
  (let* ((w (create-window (audio-unit-audio-unit-name unit) #f #f #t #f #f (lambda (message . rest) #t) #f))
         (content (window-content-view w))
         (editor (false-if-exception (audio-unit-make-audio-unit-view unit content (make-rect 0 0 400 300))))
         (note (and (not editor)
                    (add-label content "This plug-in has no editor of its own." (make-rect 16 16 280 22) #f)))
         (editor-size (if editor (rect-size (view-frame editor)) (make-size 312 54)))
         (column (+ (size-width editor-size) 16))
         (width (+ column 100 16))
         (height (max (size-height editor-size) 102))
         (apply-button (add-button content "Apply" (make-rect column 16 100 30)))
         (cancel (add-button content "Cancel" (make-rect column 56 100 30)))
         (chosen #f)
         (done #f))
    (window-set-content-size w (make-size width height))
    (size-view apply-button height column 16 100 30)
    (size-view cancel height column 56 100 30)
    (when note (size-view note height 16 16 280 22))
    (view-set-key-equivalent apply-button "Return")
    (view-set-key-equivalent cancel "Escape")
    ;; Return and Escape reach the dialog's keys from its own controls; an
    ;; editor given the focus would keep them.
    (view-set-focus apply-button)
    (let ((finish (lambda (apply?)
                    (unless done
                      (set! done #t)
                      (set! chosen apply?)
                      (window-end-modal w)))))
      (run-modal-with-actions w (list (cons apply-button (lambda () (finish #t)))
                                      (cons cancel (lambda () (finish #f))))))
    (unless done (window-close-win w))
    chosen))
