/* UINT32 CallCdecl3(void *function, UINT32 a, UINT32 b, UINT32 c, INT32 *stackDelta)
   Calls function(a, b, c) and reports how far the stack pointer moved across the call itself:
   -12 when the callee left its arguments for the caller to remove. */
	.text
	.globl	_CallCdecl3
_CallCdecl3:
	pushl	%ebp
	movl	%esp, %ebp
	pushl	%esi
	pushl	%edi
	pushl	%ebx
	movl	%esp, %esi
	pushl	20(%ebp)
	pushl	16(%ebp)
	pushl	12(%ebp)
	call	*8(%ebp)
	movl	%esp, %ecx
	subl	%esi, %ecx
	movl	%esi, %esp
	movl	24(%ebp), %edx
	movl	%ecx, (%edx)
	popl	%ebx
	popl	%edi
	popl	%esi
	popl	%ebp
	ret
