export { recoveryResultFor, withRecovery } from './recovery';
