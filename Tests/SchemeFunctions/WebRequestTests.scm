;;; Web requests against a loopback server (support/web_server.py: the
;;; standard library's file handler plus an echo with md5, a 401, a short
;;; body, a body without length and a slow one); md5sum is the oracle of what
;;; a post delivered.

(use-modules (srfi srfi-1) (ice-9 ftw) (ice-9 popen) (ice-9 rdelim) (ice-9 textual-ports)
             (ice-9 binary-ports) (rnrs bytevectors))

(load (string-append (dirname (current-filename)) "/support/raised.scm"))

(define scratch (mkdtemp (string-append (or (getenv "TMPDIR") "/tmp") "/pn-web-XXXXXX")))
(define (in-scratch name) (string-append scratch "/" name))
(define www (in-scratch "www"))
(define out (in-scratch "out"))
(mkdir www)
(mkdir out)
(define (write-bytes path bytes)
  (call-with-output-file path (lambda (port) (put-bytevector port (u8-list->bytevector bytes))) #:binary #t))
(define (read-bytes path)
  (let ((all (call-with-input-file path get-bytevector-all #:binary #t)))
    (if (eof-object? all) '() (bytevector->u8-list all))))
(define (md5-of-file path) (car (string-split (tool-output (list "md5sum" path)) #\space)))
(define (md5-of-bytes bytes)
  (let ((path (in-scratch "digest")))
    (write-bytes path bytes)
    (md5-of-file path)))
(define (names folder) (sort (scandir folder (lambda (n) (not (member n '("." ".."))))) string<?))

;; 300 KB of varied bytes, and a page.
(define big (map (lambda (i) (modulo (* i 7919) 251)) (iota 300000)))
(write-bytes (string-append www "/big.bin") big)
(call-with-output-file (string-append www "/page.txt") (lambda (p) (display "hello, wörld\n" p)))

(define server (open-pipe* OPEN_BOTH "python3" (string-append (dirname (current-filename)) "/support/web_server.py") www))
(define port-number (read-line server))
(define (url path) (string-append "http://127.0.0.1:" port-number path))

;; Starts a request with a recording callback; runs the main loop until the
;; final reply (anything but progress) came, then a little longer to catch a
;; second one. The replies in order, and the task.
(define (final? reply) (not (assq 'prog reply)))
(define (run start)
  (let* ((replies '())
         (task (start (lambda (reply) (set! replies (cons reply replies))))))
    (pump-main-loop-until (lambda () (any final? replies)) 60)
    (pump-main-loop-until (lambda () #f) 0.2)
    (values (reverse replies) task)))
(define (replies-of start) (call-with-values (lambda () (run start)) (lambda (replies task) replies)))

(test-begin "web requests")

(test-group "in memory"
  (test-equal '(((body . "hello, wörld\n") (code . 200)))
              (replies-of (lambda (cb) (download-file-async (url "/page.txt") cb))))
  (let ((replies (replies-of (lambda (cb) (download-file-async (url "/missing") cb)))))
    (test-equal 1 (length replies))
    (test-equal 404 (assq-ref (car replies) 'code))
    (test-assert (string-contains (assq-ref (car replies) 'body) "404")))
  (test-equal '(((body . "who are you?\n") (code . 401)))
              (replies-of (lambda (cb) (download-file-async (url "/auth") cb))))
  (test-equal '(((body . "GET d41d8cd98f00b204e9800998ecf8427e 0") (code . 200)))
              (replies-of (lambda (cb) (download-file-async (url "/redirect") cb)))))

(test-group "failures without a response"
  (for-each
   (lambda (case)
     (let ((replies (replies-of (cadr case))))
       (test-equal (car case) 1 (length replies))
       (test-equal (car case) '(error) (map car (car replies)))
       (test-assert (car case) (positive? (string-length (assq-ref (car replies) 'error))))))
   (list (list "short body" (lambda (cb) (download-file-async (url "/short") cb)))
         (list "closed port"
               (lambda (cb)
                 ;; A port nobody listens on: bound and closed again.
                 (let* ((s (socket PF_INET SOCK_STREAM 0)))
                   (bind s AF_INET INADDR_LOOPBACK 0)
                   (let ((free (sockaddr:port (getsockname s))))
                     (close-port s)
                     (download-file-async (string-append "http://127.0.0.1:" (number->string free) "/") cb)))))))
  (test-equal '(((error . "Failed creating request.")))
              (replies-of (lambda (cb) (download-file-async "ftp://127.0.0.1/x" cb)))))

(test-group "to a file"
  (define dest (string-append out "/big.bin"))
  (let* ((replies (replies-of (lambda (cb) (download-file-async (url "/big.bin") dest cb))))
         (progress (drop-right replies 1))
         (fractions (map (lambda (r) (assq-ref r 'prog)) progress)))
    (test-assert (every (lambda (r) (equal? '(prog) (map car r))) progress))
    (test-equal `((dest . ,dest) (code . 200)) (last replies))
    (test-assert (pair? fractions))
    (test-equal fractions (sort fractions <))
    (test-equal 1.0 (last fractions))
    (test-equal (md5-of-file (string-append www "/big.bin")) (md5-of-file dest))
    (test-equal '("big.bin") (names out)))
  ;; Without a length every fraction is 0.
  (let* ((replies (replies-of (lambda (cb) (download-file-async (url "/nolength") (string-append out "/n") cb)))))
    (test-assert (every zero? (map (lambda (r) (assq-ref r 'prog)) (drop-right replies 1))))
    (test-equal 200 (assq-ref (last replies) 'code))
    (test-equal 3000 (length (read-bytes (string-append out "/n"))))
    (delete-file (string-append out "/n")))
  ;; An error page never reaches the destination, nor stays as a temporary.
  (for-each
   (lambda (case)
     (let ((replies (replies-of (lambda (cb) (download-file-async (url (car case)) dest cb)))))
       ;; Progress may come before a body cut short turns out short.
       (test-equal (car case) 1 (count final? replies))
       (test-equal (car case) (cadr case) (map car (last replies)))
       (test-equal (car case) (md5-of-file (string-append www "/big.bin")) (md5-of-file dest))
       (test-equal (car case) '("big.bin") (names out))))
   '(("/missing" (body code)) ("/auth" (body code)) ("/short" (error))))
  ;; A destination that cannot be written.
  (test-equal '(((error . "Could not open dest file.")))
              (replies-of (lambda (cb) (download-file-async (url "/page.txt") (in-scratch "none/x") cb))))
  ;; A read-only destination is refused in so many words and kept.
  (let ((locked (in-scratch "locked.txt")))
    (call-with-output-file locked (lambda (port) (display "the user's" port)))
    (chmod locked #o444)
    (test-equal `(((error . ,(string-append "'" locked "' is read-only, so it was not replaced."))))
                (replies-of (lambda (cb) (download-file-async (url "/page.txt") locked cb))))
    (test-equal "the user's" (call-with-input-file locked read-line))))

(test-group "cancelling"
  (define dest (string-append out "/slow.bin"))
  (let* ((replies '())
         (task (download-file-async (url "/slow") dest (lambda (r) (set! replies (cons r replies))))))
    (test-assert (pump-main-loop-until (lambda () (pair? replies)) 60))
    (background-task-cancel-task task)
    (let ((seen (length replies)))
      (pump-main-loop-until (lambda () #f) 0.5)
      (test-equal seen (length replies)))
    (test-assert (every (lambda (r) (assq 'prog r)) replies))
    (test-equal '("big.bin") (names out)))
  ;; Cancelling a finished request changes nothing.
  (call-with-values (lambda () (run (lambda (cb) (download-file-async (url "/page.txt") cb))))
    (lambda (replies task)
      (background-task-cancel-task task)
      (pump-main-loop-until (lambda () #f) 0.2)
      (test-equal 1 (length replies)))))

(test-group "posts"
  (define (echo text) (list (cons 'body text) (cons 'code 200)))
  (test-equal (list (echo "GET d41d8cd98f00b204e9800998ecf8427e 0"))
              (replies-of (lambda (cb) (make-post-request (url "/echo") "" cb))))
  (test-equal (list (echo "GET d41d8cd98f00b204e9800998ecf8427e 0"))
              (replies-of (lambda (cb) (make-post-request-bin (url "/echo") "" cb))))
  (let ((utf8 (bytevector->u8-list (string->utf8 "héllo, wörld"))))
    (test-equal (list (echo (string-append "POST " (md5-of-bytes utf8) " " (number->string (length utf8)))))
                (replies-of (lambda (cb) (make-post-request (url "/echo") "héllo, wörld" cb)))))
  (let ((bytes (iota 256)))
    (test-equal (list (echo (string-append "POST " (md5-of-bytes bytes) " 256")))
                (replies-of (lambda (cb) (make-post-request-bin (url "/echo") (list->string (map integer->char bytes)) cb))))))

(test-group "two at once"
  (let* ((a '()) (b '())
         (ta (download-file-async (url "/page.txt") (lambda (r) (set! a (cons r a)))))
         (tb (make-post-request (url "/echo") "x" (lambda (r) (set! b (cons r b))))))
    (pump-main-loop-until (lambda () (and (pair? a) (pair? b))) 60)
    (test-equal '(((body . "hello, wörld\n") (code . 200))) a)
    (test-equal 200 (assq-ref (car b) 'code))))

(close-pipe server)
(system* "rm" "-rf" scratch)
(test-end "web requests")
