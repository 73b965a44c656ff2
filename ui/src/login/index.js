// The sign-in screen's public surface: its wiring, its fields and its showing at start.
export { fillLoginFields, showLoginScreen, typedAccountFields, wireLogin } from './login.js';
