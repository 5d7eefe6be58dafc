// Lets the renders of answers that arrived meanwhile reach the hook's latest-value refs.
export const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
