; A board program's update of the directory file, as a DOS program makes it:
; DOSWRITE m offset opens C:\FILES.DIR for reading and writing in sharing
; mode m (0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny
; none), writes "1" into C:\OPEN.FLG, waits until C:\GO.FLG begins with "1",
; writes "9999" at the offset (decimal) into the file, closes it and writes
; "2" into C:\OPEN.FLG. A failed open writes "x" there instead.
; Both flag files exist beforehand: a file that the host makes while the
; emulator runs may not show in its folder listing, but new contents do.
        org 100h

start:  mov si, 81h
        call skipblanks
        lodsb
        sub al, '0'
        cmp al, 4
        ja failed
        mov cl, 4
        shl al, cl
        or al, 2                ; read and write
        mov [mode], al
        call skipblanks
        xor bx, bx              ; the offset, in DI:BX
        xor di, di
digits: lodsb
        sub al, '0'
        cmp al, 9
        ja opened
        ; DI:BX = DI:BX * 10 + AL
        push ax
        mov ax, bx
        mov cx, 10
        mul cx                  ; DX:AX = BX * 10
        mov bx, ax
        push dx
        mov ax, di
        mul cx
        pop dx
        add ax, dx
        mov di, ax
        pop ax
        xor ah, ah
        add bx, ax
        adc di, 0
        jmp digits

opened: mov [offlo], bx
        mov [offhi], di
        mov ah, 3Dh
        mov al, [mode]
        mov dx, dirname
        int 21h
        jc failed
        mov [handle], ax
        mov byte [flag], '1'
        call tell

poll:   mov ah, 3Dh             ; GO.FLG, read
        mov al, 0
        mov dx, goname
        int 21h
        jc pause
        mov bx, ax
        mov ah, 3Fh
        mov cx, 1
        mov dx, got
        int 21h
        mov ah, 3Eh
        int 21h
        cmp byte [got], '1'
        je write
pause:  mov ah, 86h             ; about 20 ms
        xor cx, cx
        mov dx, 20000
        int 15h
        jmp poll

write:  mov ah, 42h
        mov al, 0
        mov bx, [handle]
        mov cx, [offhi]
        mov dx, [offlo]
        int 21h
        mov ah, 40h
        mov bx, [handle]
        mov cx, 4
        mov dx, bytes
        int 21h
        mov ah, 3Eh
        mov bx, [handle]
        int 21h
        mov byte [flag], '2'
        call tell
        mov ax, 4C00h
        int 21h

failed: mov byte [flag], 'x'
        call tell
        mov ax, 4C01h
        int 21h

; Writes the flag byte at the start of OPEN.FLG.
tell:   mov ah, 3Dh
        mov al, 1
        mov dx, openname
        int 21h
        jc told
        mov bx, ax
        mov ah, 40h
        mov cx, 1
        mov dx, flag
        int 21h
        mov ah, 3Eh
        int 21h
told:   ret

skipblanks:
        cmp byte [si], ' '
        jne .done
        inc si
        jmp skipblanks
.done:  ret

dirname  db 'C:\FILES.DIR', 0
openname db 'C:\OPEN.FLG', 0
goname   db 'C:\GO.FLG', 0
bytes    db '9999'
mode     db 0
flag     db 0
got      db 0
handle   dw 0
offlo    dw 0
offhi    dw 0
