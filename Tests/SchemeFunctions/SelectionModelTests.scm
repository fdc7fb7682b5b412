;;; 5,000 seeded random operations on selections of up to 4 channels, each
;;; checked against a model that keeps every selected frame of every channel
;;; as a sorted list of integers.

(use-modules (srfi srfi-1))

(define state (seed->random-state 20261217))
(define (rand n) (random n state))
(define (rand-between lo hi) (+ lo (rand (+ 1 (- hi lo)))))

;; ------------------------------------------------------------ the model

(define (union a b)
  (let loop ((a a) (b b) (out '()))
    (cond ((null? a) (append-reverse! out b))
          ((null? b) (append-reverse! out a))
          ((< (car a) (car b)) (loop (cdr a) b (cons (car a) out)))
          ((> (car a) (car b)) (loop a (cdr b) (cons (car b) out)))
          (else (loop (cdr a) (cdr b) (cons (car a) out))))))

(define (difference a b)
  (let loop ((a a) (b b) (out '()))
    (cond ((null? a) (reverse! out))
          ((null? b) (append-reverse! out a))
          ((< (car a) (car b)) (loop (cdr a) b (cons (car a) out)))
          ((> (car a) (car b)) (loop a (cdr b) out))
          (else (loop (cdr a) (cdr b) out)))))

(define (span-frames b e) (if (< b e) (iota (- e b) b) '()))

(define (frames->ranges frames)
  (if (null? frames)
      '()
      (let loop ((rest (cdr frames)) (b (car frames)) (e (+ 1 (car frames))) (out '()))
        (cond ((null? rest) (reverse! (cons (cons b e) out)))
              ((= (car rest) e) (loop (cdr rest) b (+ e 1) out))
              (else (loop (cdr rest) (car rest) (+ 1 (car rest)) (cons (cons b e) out)))))))

(define (ranges->frames ranges)
  (fold (lambda (r acc) (union acc (span-frames (car r) (cdr r)))) '() ranges))

(define (model->form model) (map frames->ranges model))

(define (pad model n) (append model (make-list (max 0 (- n (length model))) '())))
(define (aligned a b f)
  (let ((n (max (length a) (length b))))
    (map f (pad a n) (pad b n))))

(define (insert-time frames other-frames)
  (fold (lambda (r frames)
          (let ((p (car r)) (n (- (cdr r) (car r))))
            (union (map (lambda (f) (if (>= f p) (+ f n) f)) frames) (span-frames p (+ p n)))))
        frames (reverse (frames->ranges other-frames))))

(define (erase-time frames other-frames)
  (fold (lambda (r frames)
          (let ((p (car r)) (q (cdr r)))
            (filter-map (lambda (f) (cond ((< f p) f) ((< f q) #f) (else (- f (- q p))))) frames)))
        frames (reverse (frames->ranges other-frames))))

(define (grow frames before after)
  (fold (lambda (r acc) (union acc (span-frames (- (car r) before) (+ (cdr r) after))))
        '() (frames->ranges frames)))

(define (scramble frames other-frames)
  (let* ((timeline (list->vector frames)) (n (vector-length timeline)))
    (filter-map (lambda (f) (and (>= f 0) (< f n) (vector-ref timeline f))) other-frames)))

(define (erase-model a b)
  (let loop ((a a) (b b) (out '()))
    (cond ((null? a) (reverse! out))
          ((null? b) (append-reverse! out a))
          (else (loop (cdr a) (cdr b) (cons (erase-time (car a) (car b)) out))))))

(define (scramble-model a b)
  (let loop ((a a) (b b) (out '()))
    (cond ((null? a) (reverse! out))
          ((null? b) (loop (cdr a) b (cons '() out)))
          (else (loop (cdr a) (cdr b) (cons (scramble (car a) (car b)) out))))))

;; ------------------------------------------------------------ the run

(define (random-form)
  (map (lambda (c)
         (map (lambda (r) (let ((b (rand-between -20 200))) (cons b (+ b (rand-between -2 30)))))
              (iota (rand 5))))
       (iota (rand 5))))

;; (selection . model)
(define (fresh)
  (let ((form (random-form)))
    (cons (deserialize-selection form) (map ranges->frames form))))

(define (model-size model) (apply + (map length model)))

(define operations
  (list
   (list 'add 2 (lambda (s o) (selection-add-selection s o)) (lambda (a b) (aligned a b union)))
   (list 'remove 2 (lambda (s o) (selection-remove-selection s o)) (lambda (a b) (aligned a b difference)))
   (list 'insert 2 (lambda (s o) (selection-insert-selection s o)) (lambda (a b) (aligned a b insert-time)))
   (list 'erase 2 (lambda (s o) (selection-erase-selection s o)) erase-model)
   (list 'scramble 2 (lambda (s o) (selection-scramble-selection s o)) scramble-model)
   (list 'round-trip 1 (lambda (s) (deserialize-selection (selection-serialize s))) identity)))

(define (parameterised)
  (case (rand 3)
    ((0) (let ((d (rand-between -100 100)))
           (list (format #f "offset ~a" d)
                 (lambda (s) (selection-offset-selection s d))
                 (lambda (a) (map (lambda (c) (map (lambda (f) (+ f d)) c)) a)))))
    ((1) (let ((before (rand-between -20 20)) (after (rand-between -20 20)))
           (list (format #f "grow ~a ~a" before after)
                 (lambda (s) (selection-grow-selection s before after))
                 (lambda (a) (map (lambda (c) (grow c before after)) a)))))
    (else (let ((count (rand 5)))
            (list (format #f "to-single-channel ~a" count)
                  (lambda (s) (selection-to-single-channel s count))
                  (lambda (a) (make-list count (fold union '() a))))))))

(define pool (list->vector (map (lambda (i) (fresh)) (iota 6))))
(define (pick) (vector-ref pool (rand (vector-length pool))))

(test-begin "selection-model")

(define busy-steps 0)
(define mismatches
  (let loop ((step 0) (mismatches 0))
    (if (= step 5000)
        mismatches
        (let* ((a (pick)) (b (pick))
               (described
                (if (< (rand 10) 3)
                    (let ((p (parameterised)))
                      (list (car p) ((cadr p) (car a)) ((caddr p) (cdr a))))
                    (let ((op (list-ref operations (rand (length operations)))))
                      (if (= (cadr op) 2)
                          (list (car op) ((caddr op) (car a) (car b)) ((cadddr op) (cdr a) (cdr b)))
                          (list (car op) ((caddr op) (car a)) ((cadddr op) (cdr a)))))))
               (name (car described)) (result (cadr described)) (model (caddr described))
               (ok (equal? (selection-serialize result) (model->form model))))
          (unless ok
            (test-equal (format #f "step ~a: ~a of ~s and ~s" step name
                                (selection-serialize (car a)) (selection-serialize (car b)))
              (model->form model) (selection-serialize result)))
          ;; Fresh selections keep the pool from draining to empty ones.
          (vector-set! pool (rand (vector-length pool))
                       (if (or (< (model-size model) 1) (> (model-size model) 1500) (= 0 (rand 4)))
                           (fresh)
                           (cons result model)))
          (unless (null? (concatenate model)) (set! busy-steps (+ busy-steps 1)))
          (loop (+ step 1) (if ok mismatches (+ mismatches 1)))))))

(test-equal "steps that differ from the model" 0 mismatches)
(test-assert (format #f "most steps selected something (~a)" busy-steps) (> busy-steps 3000))

(test-end "selection-model")
